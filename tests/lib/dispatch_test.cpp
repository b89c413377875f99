#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/permissions.h"
#include "lib/app_commands.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/event_registry.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/invoke_router.h"

namespace tev_desktop_lib::lib {
namespace {

using nlohmann::json;
using tev::webview::InvokeReply;
using tev::webview::InvokeRequest;

// Collects the answers of calls; waits for answers that come from tasks.
class Answers {
 public:
  struct Entry {
    bool ok;
    json value;
  };

  std::shared_ptr<InvokeReply> reply() {
    return std::make_shared<InvokeReply>([this](bool ok, json value) {
      std::lock_guard lock(mutex_);
      entries_.push_back({ok, std::move(value)});
      changed_.notify_all();
    });
  }

  std::vector<Entry> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entries_.size() >= count; });
    return entries_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

InvokeRequest request(std::string command, json args = json::object(), std::string label = "main") {
  InvokeRequest call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.window_label = std::move(label);
  call.url = "tev://localhost/index.html";
  return call;
}

tev::runtime::Task<Answer> echo_session(Call call) {
  // Through the table's pool for long calls and back.
  auto work = call.runtime().spawn_blocking([id = call.arg("sessionId")] { return id; });
  const json id = co_await std::move(work);
  co_return nlohmann::ordered_json{{"sessionId", id}};
}

tev::runtime::Task<Answer> refuse(Call) {
  co_return tev::fail(nlohmann::ordered_json{{"code", "not_found"}, {"message", "no session"}});
}

tev::runtime::Task<Answer> explode(Call) {
  throw std::runtime_error("broken");
  co_return nullptr;
}

class DispatchTest : public ::testing::Test {
 protected:
  // The application's own rows plus stand-ins whose bodies show the dispatch's behaviour; the
  // modules' real rows are tested with their modules.
  DispatchTest() : table_(runtime_) {
    register_app_commands(table_);
    table_.add_async("recorder_draft", {{"sessionId", ArgKind::String}}, echo_session);
    table_.add_async("recorder_discard", {{"sessionId", ArgKind::String}}, refuse);
    table_.add_async("recorder_pause", {}, explode);
    table_.add_sync("recorder_resolve",
                    {{"sessionId", ArgKind::String}, {"action", ArgKind::String}},
                    [this](const Call& call) -> Answer {
                      ++body_runs_;
                      return nlohmann::ordered_json(call.arg("action"));
                    });
    table_.add_sync("dock_set_expanded", {{"expanded", ArgKind::Bool}},
                    [this](const Call&) -> Answer {
                      ++body_runs_;
                      return nullptr;
                    });
    table_.add_sync("recorder_start", {{"options", ArgKind::Object, Presence::Optional}},
                    [this](const Call& call) -> Answer {
                      ++body_runs_;
                      return call.has("options");
                    });
    table_.add_sync("meeting_respond", {{"meetingId", ArgKind::Any}},
                    [this](const Call& call) -> Answer {
                      ++body_runs_;
                      return nlohmann::ordered_json(call.arg("meetingId"));
                    });
    table_.add_sync("recorder_resume", {},
                    [](const Call&) -> Answer { throw std::logic_error("broken"); });
  }

  tev::runtime::Runtime runtime_{2, 1};
  tev::webview::FakeAppHandle app_;
  CommandTable table_;
  std::atomic<int> body_runs_ = 0;
};

TEST_F(DispatchTest, MatchesNamesByteForByte) {
  const struct {
    const char* name;
    bool handled;
  } cases[] = {
      {"app_config", true},     {"App_config", false},
      {"APP_CONFIG", false},    {"app_config ", false},
      {" app_config", false},   {"app_confi", false},
      {"app_configs", false},   {"", false},
      {"recorder_stop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    auto reply = answers.reply();
    EXPECT_EQ(table_.dispatch(app_, request(c.name), reply), c.handled);
    EXPECT_EQ(reply->answered(), c.handled) << "an unhandled call is left to the shell";
  }
  EXPECT_FALSE(table_.add_sync("app_config", {}, [](const Call&) -> Answer { return 1; }))
      << "a name is in the table once";
}

TEST_F(DispatchTest, ThroughTheShellAnUnknownCommandIsNotFoundAndAppConfigAnswersInOrder) {
  tev::webview::EventRegistry events;
  struct NoWindows : tev::webview::ShellWindowOps {
    void set_theme(std::string_view, std::optional<tev::webview::Theme>) override {}
    void start_dragging(std::string_view) override {}
    void toggle_maximize(std::string_view) override {}
  } windows;
  tev::webview::InvokeRouter router(app_, events, windows, context::command_allowed,
                                    table_.as_dispatch());
  Answers answers;
  router.route(request("recorder_stop"), answers.reply());
  router.route(request("app_config"), answers.reply());
  router.route(request("app_config"), answers.reply());
  router.route(request("app_config", json::object(), "dock"), answers.reply());
  const auto got = answers.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].value, "Command recorder_stop not found");
  for (int i : {1, 2}) {
    EXPECT_TRUE(got[i].ok);
    EXPECT_EQ(got[i].value.dump(),
              R"({"apiBaseUrl":"https://api.tevlumen.ai","version":"0.2.15"})");
  }
  EXPECT_FALSE(got[3].ok) << "the dock may not call app_config";
}

TEST_F(DispatchTest, ArgumentErrorsNameTheKeyAndTheCommandAndTheBodyDoesNotRun) {
  const struct {
    const char* command;
    json args;
    const char* bad_key;  // nullptr: the body runs
  } cases[] = {
      {"recorder_resolve", json::object(), "sessionId"},
      {"recorder_resolve", {{"sessionId", 7}, {"action", "discard"}}, "sessionId"},
      {"recorder_resolve", {{"sessionId", nullptr}, {"action", "discard"}}, "sessionId"},
      {"recorder_resolve", {{"sessionId", "a"}}, "action"},
      {"recorder_resolve", {{"sessionId", "a"}, {"action", false}}, "action"},
      {"recorder_resolve", json::array({"a", "discard"}), "sessionId"},
      {"recorder_resolve", {{"sessionId", "a"}, {"action", "keep"}, {"extra", 1}}, nullptr},
      {"recorder_resolve", {{"SessionId", "a"}, {"action", "keep"}}, "sessionId"},
      {"dock_set_expanded", {{"expanded", "true"}}, "expanded"},
      {"dock_set_expanded", {{"expanded", 1}}, "expanded"},
      {"dock_set_expanded", {{"expanded", true}}, nullptr},
      {"recorder_start", json::object(), nullptr},
      {"recorder_start", {{"options", nullptr}}, nullptr},
      {"recorder_start", {{"options", json::object()}}, nullptr},
      {"recorder_start", {{"options", "x"}}, "options"},
      {"recorder_start", {{"options", json::array()}}, "options"},
      {"meeting_respond", {{"meetingId", nullptr}}, nullptr},
      {"meeting_respond", json::object(), "meetingId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Answers answers;
    const int runs_before = body_runs_;
    ASSERT_TRUE(table_.dispatch(app_, request(c.command, c.args), answers.reply()));
    const auto got = answers.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    if (c.bad_key == nullptr) {
      EXPECT_TRUE(got[0].ok);
      EXPECT_EQ(body_runs_, runs_before + 1);
    } else {
      EXPECT_FALSE(got[0].ok);
      EXPECT_EQ(got[0].value,
                "invalid args `" + std::string(c.bad_key) + "` for command `" + c.command + "`");
      EXPECT_EQ(body_runs_, runs_before);
    }
  }
  Answers answers;
  table_.dispatch(app_, request("recorder_start", {{"options", {{"title", "x"}}}}),
                  answers.reply());
  table_.dispatch(app_, request("recorder_start", {{"options", nullptr}}), answers.reply());
  const auto got = answers.wait_for(2);
  EXPECT_EQ(got[0].value, true) << "a given optional argument is seen";
  EXPECT_EQ(got[1].value, false) << "a null optional argument counts as absent";

  Answers missing;
  table_.dispatch(app_, request("recorder_draft"), missing.reply());
  EXPECT_EQ(missing.wait_for(1).at(0).value,
            "invalid args `sessionId` for command `recorder_draft`");
}

TEST_F(DispatchTest, EveryCallIsAnsweredExactlyOnceWithItsOwnResult) {
  Answers answers;
  constexpr int kCalls = 200;
  std::vector<std::shared_ptr<InvokeReply>> replies;
  for (int i = 0; i < kCalls; ++i) {
    auto reply = answers.reply();
    replies.push_back(reply);
    ASSERT_TRUE(table_.dispatch(app_, request("recorder_draft", {{"sessionId", std::to_string(i)}}),
                                std::move(reply)));
  }
  const auto got = answers.wait_for(kCalls);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCalls));
  std::vector<int> seen(kCalls, 0);
  for (const auto& entry : got) {
    ASSERT_TRUE(entry.ok);
    ++seen.at(std::stoi(entry.value.at("sessionId").get<std::string>()));
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[i], 1) << "call " << i;
  replies.clear();  // dropping answered replies adds no answer
  EXPECT_EQ(answers.count(), static_cast<std::size_t>(kCalls));
}

TEST_F(DispatchTest, FailuresAndExceptionsRejectOnce) {
  Answers answers;
  table_.dispatch(app_, request("recorder_discard", {{"sessionId", "x"}}), answers.reply());
  auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].value.dump(), R"({"code":"not_found","message":"no session"})");

  Answers thrown;
  table_.dispatch(app_, request("recorder_pause"), thrown.reply());
  table_.dispatch(app_, request("recorder_resume"), thrown.reply());
  got = thrown.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& entry : got) {
    EXPECT_FALSE(entry.ok);
    EXPECT_EQ(entry.value, "the command failed unexpectedly");
  }
}

TEST_F(DispatchTest, ASynchronousCommandIsAnsweredBeforeDispatchReturns) {
  Answers answers;
  auto reply = answers.reply();
  ASSERT_TRUE(table_.dispatch(app_, request("app_config"), reply));
  EXPECT_TRUE(reply->answered());
  ASSERT_TRUE(table_.dispatch(app_,
                              request("recorder_resolve", {{"sessionId", "s"}, {"action", "keep"}}),
                              answers.reply()));
  EXPECT_EQ(answers.count(), 2u);
}

}  // namespace
}  // namespace tev_desktop_lib::lib
