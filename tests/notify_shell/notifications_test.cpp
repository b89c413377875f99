#include "notify/notifications.h"

#include <gtest/gtest.h>

#include "platform/webview/fake/fake_app_handle.h"
#include "security/link_policy.h"

namespace tev_desktop_lib::notify {
namespace {

TEST(NotifyShell, MeetingIdsInTheirTextForms) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;
  };
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Case cases[] = {
      {id, id},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", id},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", id},
      {"0f8fad5bd9cb469fa16570867728950e", id},
      {"{0f8fad5bd9cb469fa16570867728950e}", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
      {"urn:uuid:" + id, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical_uuid(c.text), c.canonical);
  }
}

TEST(NotifyShell, NotesReadyAnnouncesEachMeetingOnceAmongTheLast32) {
  std::deque<std::string> notified;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto first =
      plan_notes_ready(notified, *canonical_uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}"),
                       std::string("  Weekly sync \n"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->identifier, "notes-ready." + id);
  EXPECT_EQ(first->body, "Weekly sync");
  EXPECT_FALSE(plan_notes_ready(notified, id, std::nullopt));

  for (int i = 0; i < 32; ++i) {
    char other[37];
    std::snprintf(other, sizeof other, "00000000-0000-4000-8000-%012d", i);
    ASSERT_TRUE(plan_notes_ready(notified, other, std::nullopt));
  }
  EXPECT_EQ(notified.size(), 32u);
  EXPECT_TRUE(plan_notes_ready(notified, id, std::nullopt)) << "dropped out, announced again";
}

TEST(NotifyShell, NotesReadyBodies) {
  struct Case {
    std::optional<std::string> title;
    std::string body;
  };
  const Case cases[] = {
      {std::nullopt, "Your notes are ready."},
      {" \t\n ", "Your notes are ready."},
      {std::string(200, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + " b", std::string(119, 'a')},  // the cut leaves a blank to trim
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.value_or("<none>"));
    std::deque<std::string> notified;
    const auto planned = plan_notes_ready(
        notified, "00000000-0000-4000-8000-00000000000" + std::to_string(n++), c.title);
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->body, c.body);
  }
}

TEST(NotifyShell, ClickPaths) {
  struct Case {
    const char* identifier;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"notes-ready.0F8FAD5B-D9CB-469F-A165-70867728950E",
       "/meetings/0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"notes-ready.0f8fad5bd9cb469fa16570867728950e",
       "/meetings/0f8fad5bd9cb469fa16570867728950e"},
      {"taking-notes.0f8fad5b-d9cb-469f-a165-70867728950e", "/record"},
      {"still-recording.0f8fad5b-d9cb-469f-a165-70867728950e", "/record"},
      {"still-recording.not-a-uuid", std::nullopt},
      {"still-recording.0f8fad5b-d9cb-469f-a165-70867728950e.x", std::nullopt},
      {"other.0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"no-dot", std::nullopt},
      {"notes-ready.\xC3", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier ? c.identifier : "<null>");
    EXPECT_EQ(click_path(c.identifier), c.path);
  }
}

TEST(NotifyShell, AuthorizationWords) {
  EXPECT_EQ(authorization_word(0), "undetermined");
  EXPECT_EQ(authorization_word(1), "denied");
  EXPECT_EQ(authorization_word(2), "authorized");
  EXPECT_EQ(authorization_word(3), "unavailable");
  EXPECT_EQ(authorization_word(-1), "unavailable");
}

TEST(NotifyShell, ClickNavigatesTheMainPageOnceTheAppIsStored) {
  tev::webview::FakeAppHandle app;
  app.add_window("main");
  on_notification_click("taking-notes.0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_TRUE(app.emitted().empty()) << "no application stored yet";

  EXPECT_TRUE(store_click_app(app));
  tev::webview::FakeAppHandle other;
  EXPECT_FALSE(store_click_app(other)) << "the slot is filled once";

  on_notification_click("notes-ready.0F8FAD5B-D9CB-469F-A165-70867728950E");
  on_notification_click("bogus");
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].target, "main");
  EXPECT_EQ(emitted[0].event, "app://navigate");
  EXPECT_EQ(emitted[0].payload, "/meetings/0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(app.window_operations(), (std::vector<std::string>{"show main"}));

  // The person closed the main window: the click makes it again on the clicked page.
  tev::webview::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  app.manage(std::make_shared<security::MainWindowTemplate>(security::MainWindowTemplate{main}));
  app.remove_window("main");
  on_notification_click("still-recording.0f8fad5b-d9cb-469f-a165-70867728950e");
  app.run_posted();
  const auto created = app.created_windows();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].url, "/record");
  EXPECT_EQ(app.emitted().size(), 1u) << "the new page opens on the path instead";

  // The application is ending: clicks go nowhere from now on.
  release_click_app();
  app.remove_window("main");
  on_notification_click("still-recording.0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_EQ(app.created_windows().size(), 1u);
}

TEST(NotifyShell, TextsWithANulAreNotPosted) {
  using namespace std::string_view_literals;
  EXPECT_FALSE(post_notification("id\0x"sv, "title", "body"));
  EXPECT_FALSE(post_notification("id", "ti\0tle"sv, "body"));
  EXPECT_FALSE(post_notification("id", "title", "bo\0dy"sv));
}

}  // namespace
}  // namespace tev_desktop_lib::notify
