#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/webview/invoke_router.h"
#include "platform/webview/repeated_keys.h"
#include "recorder/recorder_commands.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::recorder {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace testing_support;

class RecorderCommandsTest : public ::testing::Test {
 protected:
  RecorderCommandsTest() {
    auto engine_owner = std::make_unique<FakeAudioEngine>();
    auto events_owner = std::make_unique<RecordingEvents>();
    auto clock_owner = std::make_unique<ManualClock>();
    engine = engine_owner.get();
    events = events_owner.get();
    clock_owner->real_pause = std::chrono::microseconds(200);
    RecorderService::Ports ports;
    ports.engine = std::move(engine_owner);
    ports.events = std::move(events_owner);
    ports.dock = std::make_unique<FakeDock>();
    ports.notifier = std::make_unique<FakeNotifier>();
    ports.meeting = std::make_unique<FakeMeeting>();
    ports.uploads = std::make_unique<FakeUploads>();
    ports.clock = std::move(clock_owner);
    ports.picker = std::make_unique<NoFiles>();
    ports.session_end = std::make_unique<FakeSessionEndHold>();
    service =
        std::make_unique<RecorderService>(std::make_shared<SessionStore>(temp.path() / "app"),
                                          std::make_shared<RecorderState>(), std::move(ports));
  }
  ~RecorderCommandsTest() override { service.reset(); }

  CommandAnswer run(std::string_view command, const char* args) {
    return run_recorder_command(*service, command, json::parse(args), "main",
                                tev::webview::repeated_keys(args));
  }

  struct NoFiles final : FilePicker {
    std::optional<std::vector<std::filesystem::path>> pick_files(
        std::string_view, const std::vector<std::string>&) override {
      return std::nullopt;
    }
  };

  tev::test::TempDir temp;
  FakeAudioEngine* engine = nullptr;
  RecordingEvents* events = nullptr;
  std::unique_ptr<RecorderService> service;
};

TEST_F(RecorderCommandsTest, MalformedArgumentsGetTheShellsArgumentErrorAndChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* reason;  // after the shell's message and ": ", when the record says why
  } cases[] = {
      {"recorder_start", "{}", "options", nullptr},
      {"recorder_start", R"({"options":5})", "options",
       "invalid type: integer `5`, expected struct StartOptions"},
      {"recorder_start", R"({"options":null})", "options",
       "invalid type: null, expected struct StartOptions"},
      {"recorder_start", R"({"options":{"title":5}})", "options",
       "invalid type: integer `5`, expected a string"},
      {"recorder_start", R"({"options":{"captureSystem":"no"}})", "options",
       R"(invalid type: string "no", expected a boolean)"},
      {"recorder_start", R"({"options":["t",true,3]})", "options",
       "invalid length 3, expected fewer elements in array"},
      {"recorder_start", R"({"options":{"title":"a","captureSystem":true,"title":"b"}})", "options",
       "duplicate field `title`"},
      {"recorder_resolve", R"({"sessionId":"x"})", "action", nullptr},
      {"recorder_resolve", R"({"action":"upload"})", "sessionId", nullptr},
      {"recorder_resolve", R"({"sessionId":1,"action":"upload"})", "sessionId", nullptr},
      {"recorder_discard", R"({"sessionId":5})", "sessionId", nullptr},
      {"recorder_draft", R"({"sessionId":[]})", "sessionId", nullptr},
      {"recorder_set_draft", "{}", "draft", nullptr},
      {"recorder_set_draft", R"({"draft":"x"})", "draft",
       R"(invalid type: string "x", expected struct Draft)"},
      {"recorder_set_draft", R"({"draft":true})", "draft",
       "invalid type: boolean `true`, expected struct Draft"},
      {"recorder_set_draft", R"({"draft":{"title":3}})", "draft",
       "invalid type: integer `3`, expected a string"},
      {"recorder_set_draft", R"({"draft":{"folderId":false}})", "draft",
       "invalid type: boolean `false`, expected a string"},
      {"recorder_set_draft", R"({"draft":{"userNotes":"a","userNotes":"b"}})", "draft",
       "duplicate field `userNotes`"},
      {"recorder_set_draft", R"({"draft":{"calendarEvent":null,"calendarEvent":{"id":"x"}}})",
       "draft", "duplicate field `calendarEvent`"},
      {"recorder_add_attachments", R"({"sessionId":true})", "sessionId", nullptr},
      {"recorder_remove_attachment", R"({"sessionId":null})", "attachmentId", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer);
    ASSERT_TRUE(answer.error().is_string());
    EXPECT_EQ(answer.error().get<std::string>(),
              c.reason ? tev::webview::invalid_argument_message(c.command, c.key, c.reason)
                       : tev::webview::invalid_argument_message(c.command, c.key));
  }
  EXPECT_TRUE(engine->started_dirs.empty());
  EXPECT_TRUE(events->all().empty());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "app"));
}

TEST_F(RecorderCommandsTest, RefusalsAnswerTheRecorderErrorObject) {
  struct Case {
    const char* command;
    const char* args;
    const char* code;
  } cases[] = {
      {"recorder_stop", "{}", "not_recording"},
      {"recorder_pause", "{}", "not_recording"},
      {"recorder_keep_recording", "{}", "not_recording"},
      {"recorder_discard", "{}", "not_recording"},
      {"recorder_discard", R"({"sessionId":"../etc"})", "storage"},
      {"recorder_draft", "{}", "not_recording"},
      {"recorder_draft", R"({"sessionId":"../../x"})", "not_found"},
      {"recorder_resolve", R"({"sessionId":"../x","action":"discard"})", "not_found"},
      {"recorder_set_draft", R"({"draft":{"sessionId":"nope","title":"t"}})", "not_found"},
      {"recorder_remove_attachment", R"({"sessionId":"nope","attachmentId":"a"})", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer);
    ASSERT_TRUE(answer.error().is_object());
    EXPECT_EQ(answer.error().size(), 2U);
    EXPECT_EQ(answer.error().begin().key(), "code");
    EXPECT_EQ(answer.error()["code"], c.code);
    EXPECT_TRUE(answer.error()["message"].is_string());
  }
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "app" / "sessions" / ".." / "etc"));
}

TEST_F(RecorderCommandsTest, RecordingThroughTheCommands) {
  auto started = run("recorder_start", R"({"options":["Board",false]})");
  ASSERT_TRUE(started);
  EXPECT_EQ(engine->system_flags, std::vector<std::int32_t>{0});
  EXPECT_EQ((*started)["title"], "Board");
  const std::string id = (*started)["sessionId"];

  ASSERT_TRUE(run("recorder_set_draft", R"({"draft":{"userNotes":"agenda"}})"));
  auto draft = run("recorder_draft", "{}");
  ASSERT_TRUE(draft);
  EXPECT_EQ((*draft)["userNotes"], "agenda");
  EXPECT_EQ(draft->begin().key(), "sessionId");

  EXPECT_EQ(*run("recorder_mic_permission", "{}"), "granted");
  EXPECT_EQ(*run("recorder_live_transcript", "{}"), ordered_json::array());
  EXPECT_EQ(run("recorder_sessions", "{}")->size(), 0U) << "the active session is not listed";

  engine->set_elapsed(35.0);
  auto stopped = run("recorder_stop", "{}");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->dump().substr(0, 7), R"({"id":")");
  EXPECT_EQ((*stopped)["status"], "stopped");
  EXPECT_EQ((*stopped)["durationSeconds"], 35.0);
  service->recorder().wait_idle();

  auto listed = run("recorder_sessions", "{}");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ((*listed)[0]["status"], "ready");
  EXPECT_EQ((*listed)[0]["userNotes"], "agenda");
}

// After the stop the page keeps writing to the session by its id: taken, while the upload has not
// created the meeting, and refused with a code the page shows once the notes went with it.
TEST_F(RecorderCommandsTest, DraftOfAStoppedRecordingUntilAndAfterItsMeeting) {
  auto started = run("recorder_start", R"({"options":{}})");
  ASSERT_TRUE(started);
  const std::string id = (*started)["sessionId"];
  ASSERT_TRUE(run("recorder_stop", "{}"));
  service->recorder().wait_idle();
  const SessionStore store(temp.path() / "app");
  const auto taken = [&](std::optional<std::string> meeting_id) {
    ASSERT_TRUE(store.update(id, [&](Session& s) {
      s.status = SessionStatus::Uploading;
      s.meeting_id = meeting_id;
      return Change::Save;
    }));
  };
  const std::string by_id = R"({"draft":{"sessionId":")" + id + R"(","userNotes":"after stop"}})";

  taken(std::nullopt);
  ASSERT_TRUE(run("recorder_set_draft", by_id.c_str()));
  EXPECT_EQ(store.load(id)->user_notes, "after stop");

  taken("m-1");
  const std::string session_arg = R"({"sessionId":")" + id + R"(","attachmentId":"a"})";
  for (const auto& [command, args] :
       {std::pair{"recorder_set_draft", by_id}, std::pair{"recorder_add_attachments", session_arg},
        std::pair{"recorder_remove_attachment", session_arg}}) {
    SCOPED_TRACE(command);
    auto answer = run(command, args.c_str());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().dump(), error_json(RecorderError::DraftFinal));
  }
  auto draft = run("recorder_draft", (R"({"sessionId":")" + id + R"("})").c_str());
  ASSERT_TRUE(draft);
  EXPECT_EQ((*draft)["editable"], false);
  EXPECT_EQ((*draft)["meetingId"], "m-1");
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
