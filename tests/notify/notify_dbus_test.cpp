// Against the notification server of scripts/test-env (python3-dbusmock's template), which
// records every call and can send signals as the server.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifications/notifications.h"
#include "tev_audio.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct NotifyCall {
  guint32 replaces = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
};

class MockServer {
 public:
  MockServer() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~MockServer() {
    if (bus_) g_object_unref(bus_);
  }
  bool available() const { return bus_ != nullptr; }

  void clear() { call("ClearCalls", nullptr); }

  std::vector<NotifyCall> notify_calls() {
    GVariant* reply = call("GetMethodCalls", g_variant_new("(s)", "Notify"));
    std::vector<NotifyCall> calls;
    if (!reply) return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 timestamp = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(iter, "(tav)", &timestamp, &args)) {
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while (g_variant_iter_next(args, "v", &value)) values.push_back(value);
      NotifyCall c;
      c.replaces = g_variant_get_uint32(values.at(1));
      c.summary = g_variant_get_string(values.at(3), nullptr);
      c.body = g_variant_get_string(values.at(4), nullptr);
      gsize count = 0;
      const gchar** actions = g_variant_get_strv(values.at(5), &count);
      for (gsize i = 0; i < count; ++i) c.actions.emplace_back(actions[i]);
      g_free(actions);
      for (GVariant* v : values) g_variant_unref(v);
      g_variant_iter_free(args);
      calls.push_back(std::move(c));
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
  }

  // Sent by the mock itself, so the sender is the server's unique name.
  void emit_action_as_server(guint32 id, const char* action) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_string(action));
    GVariant* reply =
        call("EmitSignal", g_variant_new("(sssav)", kService, "ActionInvoked", "us", &args));
    if (reply) g_variant_unref(reply);
  }

  // Sent from the test's own connection: a client pretending to be the server.
  void emit_action_as_impostor(guint32 id, const char* action) {
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, kService, "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  GVariant* call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kService, kPath, "org.freedesktop.DBus.Mock", method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  GDBusConnection* bus_;
};

struct Clicks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> identifiers;
};
Clicks& clicks() {
  static Clicks c;
  return c;
}
void record_click(const char* identifier) {
  std::lock_guard lock(clicks().mutex);
  clicks().identifiers.emplace_back(identifier ? identifier : "<null>");
  clicks().changed.notify_all();
}
std::vector<std::string> clicks_after(std::chrono::milliseconds wait, std::size_t expected) {
  std::unique_lock lock(clicks().mutex);
  clicks().changed.wait_for(lock, wait, [&] { return clicks().identifiers.size() >= expected; });
  return clicks().identifiers;
}

class NotifyDbus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.available()) GTEST_SKIP() << "no session bus (run under scripts/test-env)";
    server_.clear();
    std::lock_guard lock(clicks().mutex);
    clicks().identifiers.clear();
  }
  MockServer server_;
};

TEST_F(NotifyDbus, AuthorisedWhenAServerAnswers) {
  EXPECT_EQ(tev_notify_authorization(), 2);
  EXPECT_EQ(tev_notify_request_authorization(), 2);
}

TEST_F(NotifyDbus, PostsTextsAndReplacesByIdentifier) {
  const std::string longTitle(200, 't');
  ASSERT_EQ(tev_notify_post("still-recording.a", longTitle.c_str(), "  a < b & c \n"), 0);
  ASSERT_EQ(tev_notify_post("still-recording.a", "Recording stopped", nullptr), 0);
  ASSERT_EQ(tev_notify_post("notes-ready.b", "Meeting notes ready", "Weekly"), 0);

  const auto calls = server_.notify_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].summary, std::string(120, 't'));
  EXPECT_EQ(calls[0].body, "a &lt; b &amp; c");  // the server reads bodies as markup
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open"}));
  // The same identifier replaces the notification the server gave it before.
  EXPECT_NE(calls[1].replaces, 0u);
  EXPECT_EQ(calls[1].summary, "Recording stopped");
  EXPECT_EQ(calls[1].body, "");
  EXPECT_EQ(calls[2].replaces, 0u);
}

TEST_F(NotifyDbus, ClicksComeOnlyFromTheServerForOurNotifications) {
  tev_notify_set_click_handler(&record_click);
  ASSERT_EQ(tev_notify_post("notes-ready.click", "Meeting notes ready", "body"), 0);
  ASSERT_EQ(tev_notify_post("notes-ready.other", "Meeting notes ready", "body"), 0);
  // The mock numbers notifications 1, 2, ... since it started; read ours back from a replace.
  ASSERT_EQ(tev_notify_post("notes-ready.click", "Meeting notes ready", "body"), 0);
  const auto calls = server_.notify_calls();
  ASSERT_EQ(calls.size(), 3u);
  const guint32 id = calls[2].replaces;
  ASSERT_NE(id, 0u);

  server_.emit_action_as_impostor(id, "default");    // wrong sender
  server_.emit_action_as_server(id, "dismiss");      // not the default action
  server_.emit_action_as_server(987654, "default");  // not ours
  server_.emit_action_as_server(id, "default");
  clicks_after(std::chrono::seconds(3), 1);
  // Give any wrongly accepted signal time to arrive as well.
  const auto settled = clicks_after(std::chrono::milliseconds(300), 2);
  EXPECT_EQ(settled, (std::vector<std::string>{"notes-ready.click"}));
  tev_notify_set_click_handler(nullptr);
}

TEST(NotifyWithoutServer, UnavailableWhenTheBusHasNoServer) {
  const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string previous = saved ? saved : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tev-test-bus", TRUE);
  auto notifier = tev::notifications::make_dbus_notifier("Tev", std::chrono::seconds(1));
  EXPECT_EQ(notifier->access(), tev::notifications::Access::Unavailable);
  const auto posted = notifier->post("id", "title", "body");
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), tev::notifications::NotifyError::Unavailable);
  if (saved) g_setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), TRUE);
}

}  // namespace
