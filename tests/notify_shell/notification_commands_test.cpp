// The notification commands end to end, against the notification server of scripts/test-env.
#include "notify/notification_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/meeting_state.h"
#include "platform/webview/fake/fake_app_handle.h"

namespace tev_desktop_lib::notify {
namespace {

using nlohmann::json;

struct Answer {
  bool ok = false;
  json value;
};

class NotificationCommands : public ::testing::Test {
 protected:
  NotificationCommands() {
    register_notification_commands(table_);
    app_.manage(std::make_shared<lib::MeetingState>());
  }

  Answer call(const std::string& command, json args = json::object()) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    tev::webview::InvokeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    request.url = "tev://localhost/index.html";
    auto reply = std::make_shared<tev::webview::InvokeReply>([answered](bool ok, json value) {
      answered->set_value({ok, std::move(value)});
    });
    EXPECT_TRUE(table_.dispatch(app_, std::move(request), std::move(reply)));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  tev::runtime::Runtime runtime_{2, 2};
  lib::CommandTable table_{runtime_};
  tev::webview::FakeAppHandle app_;
};

TEST_F(NotificationCommands, AccessWords) {
  for (const char* command : {"app_notifications_status", "app_notifications_request"}) {
    SCOPED_TRACE(command);
    const Answer answer = call(command);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "authorized");
  }
}

TEST_F(NotificationCommands, NotesReadyPostsOncePerMeeting) {
  Answer answer =
      call("app_notify_notes_ready",
           {{"meetingId", "{A7E3C1D2-0B4F-4E8A-9C6D-5F1E2D3C4B5A}"}, {"title", nullptr}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, true);
  answer = call("app_notify_notes_ready",
                {{"meetingId", "a7e3c1d2-0b4f-4e8a-9c6d-5f1e2d3c4b5a"}, {"title", "Standup"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, false) << "the same meeting in another form";

  answer = call("app_notify_notes_ready", {{"meetingId", "not-a-meeting"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "That isn't a meeting.");
  const auto announced = app_.state<lib::MeetingState>()->with(
      [](lib::MeetingFields& fields) { return fields.announced_meetings; });
  EXPECT_EQ(announced, (std::deque<std::string>{"a7e3c1d2-0b4f-4e8a-9c6d-5f1e2d3c4b5a"}));
}

}  // namespace
}  // namespace tev_desktop_lib::notify
