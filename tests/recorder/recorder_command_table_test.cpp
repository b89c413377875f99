#include <gtest/gtest.h>

#include <future>

#include "command_call.h"
#include "fakes.h"
#include "lib/commands.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/invoke_router.h"
#include "recorder/recorder_command_table.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::recorder {
namespace {

using nlohmann::json;
using namespace testing_support;

// The recorder's rows in the application's command table, answered through real replies.
class RecorderCommandTableTest : public ::testing::Test {
 protected:
  RecorderCommandTableTest() {
    lib::register_commands(table);
    RecorderService::Ports ports;
    auto engine_owner = std::make_unique<FakeAudioEngine>();
    engine = engine_owner.get();
    ports.engine = std::move(engine_owner);
    ports.events = make_app_event_sink(app);
    ports.dock = make_window_dock(app);
    ports.notifier = make_function_notifier(nullptr);
    ports.meeting = make_function_meeting_link({});
    ports.uploads = make_app_upload_queue(app);
    auto clock = std::make_unique<ManualClock>();
    clock->real_pause = std::chrono::microseconds(200);
    ports.clock = std::move(clock);
    ports.picker = make_function_file_picker(nullptr);
    ports.session_end = make_app_session_end_hold(app);
    app.manage(std::make_shared<RecorderService>(std::make_shared<SessionStore>(temp.path()),
                                                 std::make_shared<RecorderState>(),
                                                 std::move(ports)));
  }

  std::pair<bool, json> call(const std::string& command, json args) {
    return testing_support::call_command(table, app, command, std::move(args));
  }

  tev::test::TempDir temp;
  tev::runtime::Runtime runtime{2, 2};
  lib::CommandTable table{runtime};
  tev::webview::FakeAppHandle app;
  FakeAudioEngine* engine = nullptr;
};

TEST_F(RecorderCommandTableTest, AllSixteenCommandsAreRegistered) {
  for (const char* name :
       {"recorder_status", "recorder_start", "recorder_pause", "recorder_resume", "recorder_stop",
        "recorder_keep_recording", "recorder_set_draft", "recorder_draft", "recorder_sessions",
        "recorder_live_transcript", "recorder_add_attachments", "recorder_remove_attachment",
        "recorder_output_is_speakers", "recorder_mic_permission", "recorder_discard",
        "recorder_resolve"}) {
    EXPECT_TRUE(table.contains(name)) << name;
  }
  EXPECT_FALSE(table.contains("Recorder_status"));
}

TEST_F(RecorderCommandTableTest, AnswersThroughTheTable) {
  auto [ok, sessions] = call("recorder_sessions", json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(sessions, json::array());

  auto [refused, error] = call("recorder_stop", json::object());
  EXPECT_FALSE(refused);
  EXPECT_EQ(error,
            json::parse(R"({"code":"not_recording","message":"Nothing is being recorded."})"));

  auto [bad, text] = call("recorder_resolve", json{{"sessionId", "x"}});
  EXPECT_FALSE(bad);
  EXPECT_EQ(text, tev::webview::invalid_argument_message("recorder_resolve", "action"));

  auto [started, state] = call("recorder_start", json{{"options", json::object()}});
  ASSERT_TRUE(started);
  EXPECT_EQ(state["state"], "recording");
  auto [stopped, session] = call("recorder_stop", json::object());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(session["status"], "stopped");
  app.state<RecorderService>()->recorder().wait_idle();
  bool saw_state = false;
  for (const auto& emitted : app.emitted()) saw_state |= emitted.event == "recorder://state";
  EXPECT_TRUE(saw_state);
}

// Records go to the page with their members in the order of their fields, not sorted.
TEST_F(RecorderCommandTableTest, RecordsAnswerInTheirFieldOrder) {
  using Keys = std::vector<std::string>;
  const Keys state_payload = {"state", "sessionId", "elapsedSeconds", "title", "startedBy"};
  const Keys session = {"id",         "status",         "startedAt", "durationSeconds",
                        "title",      "folderId",       "userNotes", "chunks",
                        "meetingId",  "uploadedChunks", "lastError", "calendarEvent",
                        "attachments"};
  const Keys draft = {"sessionId",     "startedAt",   "title",  "folderId", "userNotes",
                      "calendarEvent", "attachments", "origin", "editable", "meetingId"};

  auto [started, start_state] =
      call_command_ordered(table, app, "recorder_start", json{{"options", json::object()}});
  ASSERT_TRUE(started);
  EXPECT_EQ(keys_of(start_state), state_payload);
  const std::string id = start_state["sessionId"].get<std::string>();

  const struct {
    const char* command;
    json args;
    Keys keys;
  } cases[] = {
      {"recorder_status", json::object(), state_payload},
      {"recorder_draft", json{{"sessionId", id}}, draft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto [ok, answer] = call_command_ordered(table, app, c.command, c.args);
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(keys_of(answer), c.keys);
  }

  auto [stopped, stopped_session] =
      call_command_ordered(table, app, "recorder_stop", json::object());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(keys_of(stopped_session), session);
  app.state<RecorderService>()->recorder().wait_idle();
  auto [listed, sessions] = call_command_ordered(table, app, "recorder_sessions", json::object());
  ASSERT_TRUE(listed);
  ASSERT_FALSE(sessions.empty()) << "a session that could not be uploaded is listed";
  for (const auto& item : sessions) EXPECT_EQ(keys_of(item), session);
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
