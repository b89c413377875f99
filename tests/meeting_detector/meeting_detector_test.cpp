#include "meeting_detector/meeting_detector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/commands.h"
#include "meeting_fakes.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "tests/recorder/command_call.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeMeetingHost;
using testing_support::ManualMeetingClock;
using Json = nlohmann::json;

class MeetingDetectorTest : public ::testing::Test {
 protected:
  MeetingDetectorTest() {
    auto fake_host = std::make_unique<FakeMeetingHost>();
    auto fake_clock = std::make_unique<ManualMeetingClock>();
    host = fake_host.get();
    clock = fake_clock.get();
    state->with([&](lib::MeetingFields& fields) { fields.settings_path = settings_file(); });
    detector = std::make_unique<MeetingDetector>(state, std::move(fake_host), std::move(fake_clock),
                                                 runtime);
  }

  std::filesystem::path settings_file() const { return temp.path() / "meeting-detection.json"; }
  std::string file_text() const {
    std::ifstream in(settings_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void set_mode(DetectionMode mode) {
    state->with([&](lib::MeetingFields& fields) { fields.settings.mode = mode; });
  }
  std::chrono::milliseconds pass() { return runtime.block_on(detector->pass()); }
  MeetingAnswer respond(const std::string& id, const std::string& action) {
    return runtime.block_on(detector->respond(id, action));
  }
  void zoom_records(bool records) {
    if (records) {
      host->set_processes({{"us.zoom.xos", "Zoom", false, true}});
    } else {
      host->set_processes({});
    }
  }
  // Zoom on the microphone long enough to be confirmed.
  void confirm_zoom() {
    zoom_records(true);
    pass();
    clock->advance(3s);
    pass();
  }
  std::optional<CurrentCall> call() {
    return state->with([](lib::MeetingFields& fields) { return fields.call; });
  }
  Json last(const std::string& event) {
    const auto all = host->payloads(event);
    return all.empty() ? Json() : Json::parse(all.back());
  }

  tev::test::TempDir temp;
  std::shared_ptr<lib::MeetingState> state = std::make_shared<lib::MeetingState>();
  tev::runtime::Runtime runtime{2, 2};
  FakeMeetingHost* host = nullptr;
  ManualMeetingClock* clock = nullptr;
  std::unique_ptr<MeetingDetector> detector;
};

TEST_F(MeetingDetectorTest, AskModePromptsAndStartAnswerRecords) {
  zoom_records(true);
  pass();
  EXPECT_EQ(last("meeting://status")["phase"], "candidate");
  EXPECT_TRUE(host->payloads("meeting://detected").empty());
  clock->advance(3s);
  pass();

  const Json detected = last("meeting://detected");
  ASSERT_FALSE(detected.is_null());
  EXPECT_EQ(host->payloads("meeting://detected").back().find(R"({"meetingId":)"), 0u);
  EXPECT_EQ(detected["appId"], "us.zoom.xos");
  EXPECT_EQ(detected["mode"], "ask");
  const std::string meeting_id = detected["meetingId"];
  const std::string prompt_text = host->payloads("meeting://prompt").back();
  EXPECT_EQ(prompt_text, R"({"meetingId":")" + meeting_id +
                             R"(","appId":"us.zoom.xos","appName":"Zoom","browser":false,)"
                             R"("firstRun":true,"needsPermission":false})");
  EXPECT_NE(file_text().find(R"("firstRunNoticeShown": true)"), std::string::npos);
  EXPECT_EQ(host->dock_tiles, 1);
  const Json status = last("meeting://status");
  EXPECT_EQ(status["phase"], "active");
  EXPECT_EQ(status["prompt"]["meetingId"], meeting_id);

  ASSERT_TRUE(respond(meeting_id, "start"));
  EXPECT_EQ(host->start_asks, std::vector<bool>{true});
  const std::string started = host->payloads("meeting://started").back();
  EXPECT_EQ(started, R"({"meetingId":")" + meeting_id +
                         R"(","appId":"us.zoom.xos","appName":"Zoom","browser":false,)"
                         R"("sessionId":"sid-1","auto":false,"firstRun":false})");
  EXPECT_TRUE(last("meeting://status")["recording"].get<bool>());
  EXPECT_TRUE(last("meeting://status")["prompt"].is_null());
  // The dock keeps the tile's size for the "Taking notes" tile of the recording it started.
  EXPECT_EQ(host->dock_tiles, 2);
  // A second answer to the same prompt finds none.
  EXPECT_TRUE(respond(meeting_id, "start"));
  EXPECT_EQ(host->start_asks.size(), 1u);
}

TEST_F(MeetingDetectorTest, AutoModeRecordsAndTheCallsEndStopsIt) {
  set_mode(DetectionMode::Auto);
  confirm_zoom();
  ASSERT_EQ(host->start_asks, std::vector<bool>{false});
  const Json started = last("meeting://started");
  EXPECT_TRUE(started["auto"].get<bool>());
  EXPECT_TRUE(started["firstRun"].get<bool>());
  EXPECT_EQ(host->dock_tiles, 1);
  runtime.block_on([](FakeMeetingHost* h) -> tev::runtime::Task<void> {
    // The notification is posted on the pool without waiting; give it a moment.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(h->mutex);
        if (!h->notifications.empty()) co_return;
      }
      co_await tev::runtime::sleep(10ms);
    }
  }(host));
  ASSERT_EQ(host->notifications.size(), 1u);
  EXPECT_EQ(host->notifications[0],
            "taking-notes.sid-1|Tev is taking notes|Zoom call. Open Tev to stop.");
  EXPECT_TRUE(host->payloads("meeting://prompt").empty());

  zoom_records(false);
  clock->advance(1s);
  EXPECT_EQ(pass(), 1000ms);  // ending: the grace's deadline is 8 s away
  EXPECT_EQ(last("meeting://status")["phase"], "ending");
  clock->advance(7999ms);
  EXPECT_EQ(pass(), 50ms);
  EXPECT_TRUE(host->stops.empty());
  clock->advance(1ms);
  pass();
  EXPECT_EQ(host->stops, std::vector<std::string>{"sid-1"});
  const Json ended = last("meeting://ended");
  EXPECT_TRUE(ended["stopped"].get<bool>());
  EXPECT_EQ(ended["meetingId"], started["meetingId"]);

  // A new call right after is held back until the stopped recording settled, then retried.
  zoom_records(true);
  clock->advance(100ms);
  pass();
  clock->advance(3s);
  pass();
  EXPECT_EQ(host->payloads("meeting://detected").size(), 1u);
  EXPECT_TRUE(state->with([](lib::MeetingFields& f) { return f.deferred.has_value(); }));
  clock->advance(1s);
  pass();
  EXPECT_EQ(host->payloads("meeting://detected").size(), 2u);
  EXPECT_EQ(host->start_asks.size(), 2u);
}

TEST_F(MeetingDetectorTest, PersonsRecordingIsNeverStopped) {
  host->active = ActiveRecordingInfo{"mine", false};
  confirm_zoom();
  EXPECT_TRUE(host->payloads("meeting://prompt").empty());
  zoom_records(false);
  pass();
  clock->advance(8s);
  pass();
  EXPECT_TRUE(host->stops.empty());
  EXPECT_FALSE(last("meeting://ended")["stopped"].get<bool>());
}

TEST_F(MeetingDetectorTest, NeverAnswer) {
  confirm_zoom();
  const std::string id = last("meeting://prompt")["meetingId"];
  ASSERT_TRUE(respond(id, "never"));
  EXPECT_NE(file_text().find(R"("us.zoom.xos": "off")"), std::string::npos);
  EXPECT_EQ(last("meeting://settings")["appOverrides"]["us.zoom.xos"], "off");
  EXPECT_FALSE(call()->prompt.has_value());
  EXPECT_EQ(host->dock_hides, 1);
}

TEST_F(MeetingDetectorTest, NeverWithAFullOverrideTableIsReportedAndKeepsThePrompt) {
  state->with([](lib::MeetingFields& fields) {
    for (int i = 0; i < 64; ++i) {
      fields.settings.appOverrides["app" + std::to_string(i)] = DetectionMode::Ask;
    }
  });
  confirm_zoom();
  const std::string id = last("meeting://prompt")["meetingId"];
  const auto answer = respond(id, "never");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error()["message"], "Too many apps have their own setting.");
  EXPECT_TRUE(call()->prompt.has_value());
  EXPECT_TRUE(host->payloads("meeting://settings").empty());
}

TEST_F(MeetingDetectorTest, RespondEdges) {
  confirm_zoom();
  const std::string id = last("meeting://prompt")["meetingId"];
  const auto wrong_case = respond(id, "Start");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().dump(),
            R"({"code":"not_found","message":"That recording no longer exists."})");
  EXPECT_TRUE(call()->prompt.has_value());

  const int hides = host->dock_hides;
  EXPECT_TRUE(respond("00000000-0000-4000-8000-000000000000", "dismiss"));
  EXPECT_EQ(host->dock_hides, hides + 1);
  EXPECT_TRUE(call()->prompt.has_value());

  host->start_error = recorder::RecorderError::Storage;
  const auto failed = respond(id, "start");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()["code"], "storage");
  EXPECT_TRUE(call()->prompt.has_value());

  EXPECT_TRUE(respond(id, "dismiss"));
  EXPECT_FALSE(call()->prompt.has_value());
}

TEST_F(MeetingDetectorTest, AutomaticStartFallsBack) {
  struct Case {
    recorder::RecorderError error;
    int prompts;
    bool needs_permission;
  };
  const Case cases[] = {
      {recorder::RecorderError::EngineFailed, 1, false},
      {recorder::RecorderError::MicrophonePermissionNeeded, 1, true},
      {recorder::RecorderError::MicrophoneDenied, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(recorder::error_code(c.error)));
    state->with([](lib::MeetingFields& fields) {
      fields = lib::MeetingFields{};
      fields.settings.mode = DetectionMode::Auto;
      fields.signed_in = true;
    });
    host->emitted.clear();
    host->start_error = c.error;
    confirm_zoom();
    const auto prompts = host->payloads("meeting://prompt");
    ASSERT_EQ(static_cast<int>(prompts.size()), c.prompts);
    if (c.prompts > 0) {
      EXPECT_EQ(Json::parse(prompts[0])["needsPermission"].get<bool>(), c.needs_permission);
    }
    zoom_records(false);
    clock->advance(10s);
    pass();
    clock->advance(10s);
    pass();
  }
}

TEST_F(MeetingDetectorTest, PromptLapsesAfterAMinute) {
  confirm_zoom();
  ASSERT_TRUE(call()->prompt.has_value());
  clock->advance(59s);
  EXPECT_LE(pass(), 1000ms);
  EXPECT_TRUE(call()->prompt.has_value());
  clock->advance(1s);
  pass();
  EXPECT_FALSE(call()->prompt.has_value());
  EXPECT_TRUE(last("meeting://status")["prompt"].is_null());
  EXPECT_EQ(host->dock_hides, 1);
}

TEST_F(MeetingDetectorTest, SuspendDuringACallEndsItInOnePass) {
  host->set_processes({{"com.microsoft.teams", "Microsoft Teams", false, true}});
  pass();
  clock->advance(3s);
  pass();
  ASSERT_EQ(last("meeting://status")["phase"], "active");
  host->set_processes({});
  clock->suspend(20min);
  clock->advance(1s);
  pass();
  EXPECT_EQ(last("meeting://ended")["appId"], "com.microsoft.teams");
  EXPECT_EQ(last("meeting://status")["phase"], "idle");
}

TEST_F(MeetingDetectorTest, QuietPassesTakeNoSnapshots) {
  host->signed_in = false;
  EXPECT_EQ(pass(), 30s);
  EXPECT_EQ(host->keychain_checks, 1);
  EXPECT_EQ(pass(), 30s);
  EXPECT_EQ(host->keychain_checks, 1);  // not again within 30 s
  clock->advance(30s);
  pass();
  EXPECT_EQ(host->keychain_checks, 2);
  set_mode(DetectionMode::Off);
  clock->advance(30s);
  EXPECT_EQ(pass(), 60s);
  EXPECT_EQ(host->keychain_checks, 2);
  EXPECT_EQ(host->snapshots, 0);
  EXPECT_FALSE(last("meeting://status")["enabled"].get<bool>());
}

TEST_F(MeetingDetectorTest, StatusPollingWakesTheDetectorOncePerSecond) {
  auto woken = [&] {
    return runtime.block_on(state->wake().notified_for(std::chrono::milliseconds(1)));
  };
  for (int i = 0; i < 20; ++i) (void)detector->status();
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());
  clock->advance(1s);
  (void)detector->status();
  EXPECT_TRUE(woken());
  EXPECT_EQ(detector->status().dump(),
            R"({"enabled":true,"signedIn":false,"phase":"idle","app":null,"meetingId":null,)"
            R"("recording":false,"prompt":null,"microphone":"granted"})");
}

TEST_F(MeetingDetectorTest, StatusIsSentOnlyWhenItChanges) {
  detector->emit_meeting_status();
  detector->emit_meeting_status();
  EXPECT_EQ(host->payloads("meeting://status").size(), 1u);
  host->mic = 0;
  detector->emit_meeting_status();
  ASSERT_EQ(host->payloads("meeting://status").size(), 2u);
  EXPECT_EQ(last("meeting://status")["microphone"], "undetermined");
}

TEST_F(MeetingDetectorTest, SettingsSet) {
  const auto answer = runtime.block_on(detector->settings_set(Json{{"mode", "auto"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["mode"], "auto");
  EXPECT_EQ(host->payloads("meeting://settings").size(), 1u);
  EXPECT_NE(file_text().find(R"("mode": "auto")"), std::string::npos);

  const auto bad = runtime.block_on(detector->settings_set(Json{{"appOverrides", {{"", "off"}}}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "That app isn't recognised.");
  EXPECT_EQ(host->payloads("meeting://settings").size(), 1u);

  const auto shape = runtime.block_on(detector->settings_set(Json{{"firstRunNoticeShown", true}}));
  ASSERT_FALSE(shape);
  EXPECT_NE(shape.error().get<std::string>().find("patch"), std::string::npos);
}

TEST_F(MeetingDetectorTest, OwnDictationIsNotACall) {
  host->set_processes({{"com.apple.webkit.gpu", "Safari", true, true}});
  detector->set_self_audio(true);
  pass();
  EXPECT_EQ(last("meeting://status")["phase"], "idle");
  clock->advance(46s);
  pass();
  EXPECT_EQ(last("meeting://status")["phase"], "candidate");
}

// The status goes to the page as the record it is: its members, and those of the call's
// application and prompt, in their field order.
TEST(MeetingCommandAnswers, StatusAndSettingsKeepTheirFieldOrder) {
  using Keys = std::vector<std::string>;
  using recorder::testing_support::call_command_ordered;
  using recorder::testing_support::keys_of;
  tev::test::TempDir temp;
  tev::runtime::Runtime runtime{2, 2};
  auto state = std::make_shared<lib::MeetingState>();
  state->with([&](lib::MeetingFields& fields) {
    fields.settings_path = temp.path() / "meeting-detection.json";
  });
  auto fake_host = std::make_unique<FakeMeetingHost>();
  auto fake_clock = std::make_unique<ManualMeetingClock>();
  FakeMeetingHost* host = fake_host.get();
  ManualMeetingClock* clock = fake_clock.get();
  auto detector = std::make_shared<MeetingDetector>(state, std::move(fake_host),
                                                    std::move(fake_clock), runtime);
  tev::webview::FakeAppHandle app;
  app.manage(detector);
  lib::CommandTable table(runtime);
  lib::register_commands(table);

  // A call confirmed in ask mode: the status carries its application and the pending prompt.
  host->set_processes({{"us.zoom.xos", "Zoom", false, true}});
  runtime.block_on(detector->pass());
  clock->advance(3s);
  runtime.block_on(detector->pass());

  auto [ok, status] = call_command_ordered(table, app, "meeting_status", Json::object());
  ASSERT_TRUE(ok) << status.dump();
  EXPECT_EQ(keys_of(status), (Keys{"enabled", "signedIn", "phase", "app", "meetingId", "recording",
                                   "prompt", "microphone"}));
  EXPECT_EQ(keys_of(status["app"]), (Keys{"id", "name", "browser"}));
  EXPECT_EQ(keys_of(status["prompt"]),
            (Keys{"meetingId", "appId", "appName", "browser", "firstRun", "needsPermission"}));

  auto [read, settings] = call_command_ordered(table, app, "meeting_settings_get", Json::object());
  ASSERT_TRUE(read) << settings.dump();
  EXPECT_EQ(keys_of(settings), (Keys{"mode", "endGraceMinutes", "silenceStopMinutes",
                                     "appOverrides", "firstRunNoticeShown"}));
}

}  // namespace
}  // namespace tev_desktop_lib::meeting_detector
