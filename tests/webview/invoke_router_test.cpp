#include "platform/webview/invoke_router.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/scheme_policy.h"

namespace tev::webview {
namespace {

class RecordingWindows : public ShellWindowOps {
 public:
  void set_theme(std::string_view label, std::optional<Theme> theme) override {
    calls.push_back("theme " + std::string(label) + " " +
                    (theme ? (*theme == Theme::Dark ? "dark" : "light") : "system"));
  }
  void start_dragging(std::string_view label) override {
    calls.push_back("drag " + std::string(label));
  }
  void toggle_maximize(std::string_view label) override {
    calls.push_back("maximize " + std::string(label));
  }
  std::vector<std::string> calls;
};

struct Answer {
  bool answered = false;
  bool ok = false;
  nlohmann::json value;
};

// A small table in the shape of the application's: some commands for main only, some for both.
bool test_permissions(std::string_view label, std::string_view url, std::string_view command) {
  static const std::set<std::string, std::less<>> main_only = {
      "app_config", "plugin:window|set_theme", "plugin:window|internal_toggle_maximize",
      "not_dispatched"};
  static const std::set<std::string, std::less<>> both = {
      "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
      "recorder_status"};
  if (!is_app_url(url)) return false;
  if (both.contains(command)) return label == "main" || label == "dock";
  return main_only.contains(command) && label == "main";
}

class InvokeRouterTest : public ::testing::Test {
 protected:
  InvokeRouterTest()
      : router_(
            app_, events_, windows_, test_permissions,
            [this](AppHandle&, InvokeRequest request, std::shared_ptr<InvokeReply> reply) {
              dispatched_.push_back(request.command);
              if (request.command == "app_config") {
                reply->resolve({{"apiBaseUrl", "https://api.example"}, {"version", "0.2.15"}});
                return true;
              }
              if (request.command == "recorder_status") {
                // Asynchronous: answered later, from elsewhere.
                pending_ = std::move(reply);
                return true;
              }
              return false;
            },
            [](std::string_view command) {
              return command == "app_config" || command == "recorder_status" ||
                     command == "not_dispatched";
            }) {}

  Answer call(std::string label, std::string command,
              nlohmann::json args = nlohmann::json::object(),
              std::string url = "tev://localhost/index.html") {
    Answer answer;
    auto reply = std::make_shared<InvokeReply>([&answer](bool ok, nlohmann::json value) {
      answer.answered = true;
      answer.ok = ok;
      answer.value = std::move(value);
    });
    InvokeRequest request;
    request.command = std::move(command);
    request.args = std::move(args);
    request.window_label = std::move(label);
    request.url = std::move(url);
    router_.route(std::move(request), std::move(reply));
    return answer;
  }

  FakeAppHandle app_;
  EventRegistry events_;
  RecordingWindows windows_;
  std::vector<std::string> dispatched_;
  std::shared_ptr<InvokeReply> pending_;
  InvokeRouter router_;
};

TEST_F(InvokeRouterTest, PermissionIsCheckedBeforeAnyCommandRuns) {
  struct Case {
    const char* name;
    std::string label;
    std::string command;
    std::string url;
  };
  const Case cases[] = {
      {"dock calls a main-only command", "dock", "app_config", "tev://localhost/dock.html"},
      {"dock sets the theme", "dock", "plugin:window|set_theme", "tev://localhost/dock.html"},
      {"main page navigated off the app origin", "main", "app_config", "https://evil.example/"},
      {"look-alike host", "main", "app_config", "tev://localhost.evil/index.html"},
      {"user info before the host", "main", "app_config", "tev://x@localhost/index.html"},
      {"unknown window label", "other", "recorder_status", "tev://localhost/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call(c.label, c.command, {{"label", "main"}, {"value", "dark"}}, c.url);
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command " + c.command + " not allowed");
  }
  EXPECT_TRUE(dispatched_.empty());
  EXPECT_TRUE(windows_.calls.empty());
}

TEST_F(InvokeRouterTest, UnknownNamesAreNotFoundWhateverTheCaller) {
  struct Case {
    const char* name;
    std::string label;
    std::string command;
    std::string url;
  };
  const Case cases[] = {
      {"command differing in case", "main", "App_config", "tev://localhost/index.html"},
      {"unknown command", "main", "no_such_command", "tev://localhost/index.html"},
      {"unknown command from the dock", "dock", "no_such_command", "tev://localhost/dock.html"},
      {"unknown command from a foreign page", "main", "no_such_command", "https://evil.example/"},
      {"event emit is not a command of the pages", "main", "plugin:event|emit",
       "tev://localhost/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call(c.label, c.command, nlohmann::json::object(), c.url);
    EXPECT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command " + c.command + " not found");
  }
  EXPECT_TRUE(dispatched_.empty());
  EXPECT_TRUE(windows_.calls.empty());
}

TEST_F(InvokeRouterTest, AllowedCommandsReachTheDispatchAndAnswerOnce) {
  const Answer config = call("main", "app_config");
  EXPECT_TRUE(config.ok);
  EXPECT_EQ(config.value.dump(), R"({"apiBaseUrl":"https://api.example","version":"0.2.15"})");

  const Answer status = call("dock", "recorder_status", nullptr, "tev://localhost/dock.html");
  EXPECT_FALSE(status.answered);
  ASSERT_TRUE(pending_);
  pending_->resolve("later");
  pending_->reject("ignored");

  const Answer missing = call("main", "not_dispatched");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Command not_dispatched not found");
  EXPECT_EQ(dispatched_,
            (std::vector<std::string>{"app_config", "recorder_status", "not_dispatched"}));
}

TEST_F(InvokeRouterTest, ListenAndUnlistenKeepListenersPerWindow) {
  const Answer listened =
      call("dock", "plugin:event|listen",
           {{"event", "recorder://state"}, {"target", {{"kind", "Any"}}}, {"handler", 12}},
           "tev://localhost/dock.html");
  ASSERT_TRUE(listened.ok);
  ASSERT_TRUE(listened.value.is_number_unsigned());
  auto deliveries = events_.deliveries("recorder://state", nullptr);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].label, "dock");
  EXPECT_NE(deliveries[0].script.find("runCallback(12,"), std::string::npos);

  // Another window cannot remove the dock's listener with its id.
  EXPECT_TRUE(call("main", "plugin:event|unlisten",
                   {{"event", "recorder://state"}, {"eventId", listened.value}})
                  .ok);
  EXPECT_EQ(events_.deliveries("recorder://state", nullptr).size(), 1u);
  EXPECT_TRUE(call("dock", "plugin:event|unlisten",
                   {{"event", "recorder://state"}, {"eventId", listened.value}},
                   "tev://localhost/dock.html")
                  .ok);
  EXPECT_TRUE(events_.deliveries("recorder://state", nullptr).empty());
}

TEST_F(InvokeRouterTest, ShellCommandArgumentsAreChecked) {
  struct Case {
    const char* name;
    std::string command;
    nlohmann::json args;
    std::string key;
  };
  const Case cases[] = {
      {"listen without event", "plugin:event|listen", {{"handler", 1}}, "event"},
      {"listen with a script as event",
       "plugin:event|listen",
       {{"event", "x');alert(1)//"}, {"handler", 1}},
       "event"},
      {"listen with a negative handler",
       "plugin:event|listen",
       {{"event", "a"}, {"handler", -1}},
       "handler"},
      {"listen with a text handler",
       "plugin:event|listen",
       {{"event", "a"}, {"handler", "1"}},
       "handler"},
      {"unlisten without id", "plugin:event|unlisten", {{"event", "a"}}, "eventId"},
      {"theme without label", "plugin:window|set_theme", {{"value", "dark"}}, "label"},
      {"theme with an unknown value",
       "plugin:window|set_theme",
       {{"label", "main"}, {"value", "purple"}},
       "value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call("main", c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, invalid_argument_message(c.command, c.key));
  }
  EXPECT_TRUE(windows_.calls.empty());
  EXPECT_TRUE(events_.deliveries("a", nullptr).empty());
}

TEST_F(InvokeRouterTest, WindowCommands) {
  EXPECT_TRUE(call("main", "plugin:window|set_theme", {{"label", "main"}, {"value", "dark"}}).ok);
  EXPECT_TRUE(call("main", "plugin:window|set_theme", {{"label", "main"}, {"value", nullptr}}).ok);
  EXPECT_TRUE(call("main", "plugin:window|internal_toggle_maximize").ok);
  EXPECT_TRUE(call("dock", "plugin:window|start_dragging", {}, "tev://localhost/dock.html").ok);
  EXPECT_EQ(windows_.calls, (std::vector<std::string>{"theme main dark", "theme main system",
                                                      "maximize main", "drag dock"}));
}

}  // namespace
}  // namespace tev::webview
