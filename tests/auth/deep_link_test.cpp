#include <gtest/gtest.h>

#include "deeplink/deep_link.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "security/link_policy.h"

namespace tev_desktop_lib::deeplink {
namespace {

using nlohmann::json;

TEST(DeepLink, Classification) {
  struct Case {
    const char* url;
    LinkKind kind;
  };
  const Case cases[] = {
      {"tevlumen://oauth/callback?state=s&code=c", LinkKind::SignIn},
      {"TEVLUMEN://oauth/callback", LinkKind::SignIn},
      {"tevlumen://integrations/callback?toolkit=slack", LinkKind::Integrations},
      {"tevlumen://oauth/callback/", LinkKind::Unrecognised},
      {"tevlumen://OAUTH/callback", LinkKind::Unrecognised},
      {"tevlumen://other/callback", LinkKind::Unrecognised},
      {"tevlumen://oauth", LinkKind::Unrecognised},
      {"https://oauth/callback", LinkKind::Unrecognised},
      {"not a url", LinkKind::Unrecognised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(classify_link(c.url), c.kind);
  }
}

TEST(DeepLink, IntegrationsPayload) {
  const std::string long_error = "x%0A" + std::string(300, 'e');
  struct Case {
    std::string query;
    const char* payload;
  };
  const Case cases[] = {
      {"toolkit=slack_2", R"({"toolkit":"slack_2"})"},
      {"toolkit=Slack", "{}"},
      {"toolkit=", "{}"},
      {"toolkit=" + std::string(41, 'a'), "{}"},
      {"toolkit=a&toolkit=Bad&toolkit=b", R"({"toolkit":"b"})"},
      {"toolkit=a&toolkit=Bad", R"({"toolkit":"a"})"},
      {"error=", R"({"error":""})"},
      {"error=" + long_error, nullptr},
      {"other=1", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto payload = integrations_callback_payload(c.query);
    if (c.payload != nullptr) {
      EXPECT_EQ(payload.dump(), c.payload);
    } else {
      EXPECT_EQ(payload.at("error"), "x" + std::string(199, 'e'));
    }
  }
}

TEST(DeepLink, IntegrationsLinkGoesToTheMainPageAndBringsItForward) {
  tev::webview::FakeAppHandle app;
  app.add_window("main");
  on_open_url(app, json::array({"tevlumen://integrations/callback?toolkit=notion&error=a+b"}));
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].target, "main");
  EXPECT_EQ(emitted[0].event, "deeplink://integrations-callback");
  EXPECT_EQ(emitted[0].payload, json({{"toolkit", "notion"}, {"error", "a b"}}));
  EXPECT_EQ(emitted[0].payload_text, R"({"toolkit":"notion","error":"a b"})");
  EXPECT_EQ(app.window_operations(), std::vector<std::string>{"show main"});
}

TEST(DeepLink, DroppedLinksLeaveTheWindowAlone) {
  tev::webview::FakeAppHandle app;
  app.add_window("main");
  on_open_url(app, json::array({"tevlumen://elsewhere/callback"}));
  // One string that is not a URL drops the whole event.
  on_open_url(app, json::array({"tevlumen://integrations/callback?toolkit=a", "::not a url"}));
  on_open_url(app, json::array({"tevlumen://integrations/callback", 5}));
  on_open_url(app, json::object());
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_TRUE(app.window_operations().empty());
  // A sign-in link brings the window forward even when nothing waits for it.
  handle_deep_link(app, "tevlumen://oauth/callback?code=c");
  EXPECT_EQ(app.window_operations(), std::vector<std::string>{"show main"});
}

// With the main window closed, a handled link makes it again (an integrations link on the page
// that shows the link, since no page listens for the event yet); a link that is not handled
// leaves the desktop alone.
TEST(DeepLink, AClosedMainWindowComesBackOnlyForAHandledLink) {
  struct Case {
    const char* name;
    tev::webview::Handover handover;
    std::vector<std::string> operations;
    std::string created_url;
  };
  const Case cases[] = {
      {"a later launch without links",
       {{}, "tok"},
       {"create main", "activate main tok"},
       "index.html"},
      {"a sign-in link",
       {{"tevlumen://oauth/callback?state=s&code=c"}, "tok"},
       {"create main", "activate main tok"},
       "index.html"},
      {"an integrations link",
       {{"tevlumen://integrations/callback?toolkit=notion&error=a+b"}, {}},
       {"create main", "show main"},
       "/integrations/callback?toolkit=notion&error=a%20b"},
      {"a toolkit that reads as a number",
       {{"tevlumen://integrations/callback?toolkit=123"}, {}},
       {"create main", "show main"},
       "/integrations/callback?toolkit=%22123%22"},
      {"an unrecognised link", {{"tevlumen://elsewhere/callback"}, "tok"}, {}, ""},
      {"a link that is no URL", {{"tevlumen:"}, "tok"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tev::webview::FakeAppHandle app;
    tev::webview::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    app.manage(std::make_shared<security::MainWindowTemplate>(security::MainWindowTemplate{main}));
    on_handover(app, c.handover);
    app.run_posted();
    EXPECT_EQ(app.window_operations(), c.operations);
    const auto created = app.created_windows();
    EXPECT_EQ(created.empty() ? std::string() : created[0].url, c.created_url);
    EXPECT_TRUE(app.emitted().empty()) << "a page made again reads the link from its address";
  }
}

}  // namespace
}  // namespace tev_desktop_lib::deeplink
