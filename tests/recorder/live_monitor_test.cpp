#include <gtest/gtest.h>

#include <cmath>

#include "recorder_fixture.h"

namespace tev_desktop_lib::recorder {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the live monitor on the test thread against scripted levels. Each 100 ms cycle the
// engine's recorded time grows by `tenths_per_cycle` tenths of a second while it records, then
// the script sees the new time and may change levels, flags, the engine state or settings.
class LiveMonitorTest : public testing_support::RecorderFixture {
 protected:
  void SetUp() override {
    session = stored_session(SessionStatus::Recording);
    active.session_id = session.id;
    state.current = active;
    engine.set_state(1);
    engine.set_levels(-70.0, -160.0);
    clock.on_sleep = [this](std::chrono::nanoseconds duration) {
      if (std::this_thread::get_id() != monitor_thread || duration != 100ms) return;
      if (engine.state() == 1) {
        ++cycles;
        engine.set_elapsed(static_cast<double>(cycles * tenths_per_cycle) / 10.0);
      }
      if (script) script(engine.elapsed_seconds());
    };
  }

  void run(bool started_by_meeting_detection = false) {
    monitor_thread = std::this_thread::get_id();
    recorder->run_live_monitor(session.id, active.stop_flag, active.keep_flag,
                               started_by_meeting_detection, {});
    recorder->wait_idle();
  }

  void stop_at(double elapsed, double now) {
    if (now >= elapsed) active.stop_flag->store(true);
  }

  std::vector<json> ticks() {
    std::vector<json> out;
    for (const auto& payload : events.payloads("recorder://tick"))
      out.push_back(json::parse(payload));
    return out;
  }

  // The recorded times of the ticks whose "autoStop" changed from null to a reason.
  std::vector<std::pair<double, std::string>> announcements() {
    std::vector<std::pair<double, std::string>> out;
    bool pending = false;
    for (const auto& tick : ticks()) {
      const bool now_pending = !tick["autoStop"].is_null();
      if (now_pending && (!pending || tick["autoStop"]["secondsLeft"] == 60.0)) {
        out.emplace_back(tick["elapsedSeconds"].get<double>(), tick["autoStop"]["reason"]);
      }
      pending = now_pending;
    }
    return out;
  }

  json tick_at(double elapsed) {
    for (const auto& tick : ticks()) {
      if (std::abs(tick["elapsedSeconds"].get<double>() - elapsed) < 1e-9) return tick;
    }
    ADD_FAILURE() << "no tick at " << elapsed;
    return json();
  }

  std::vector<testing_support::Notification> posts_titled(const std::string& title) {
    std::vector<testing_support::Notification> out;
    for (const auto& post : notifier.posts()) {
      if (post.title == title) out.push_back(post);
    }
    return out;
  }

  Session session;
  ActiveRecording active;
  std::thread::id monitor_thread;
  long long cycles = 0;
  long long tenths_per_cycle = 1;
  std::function<void(double)> script;
};

TEST_F(LiveMonitorTest, SilenceArmsAtTheLimitAndSoundCancelsIt) {
  script = [this](double e) {
    engine.set_levels(e < 10.0 || e == 330.0 ? -30.0 : -70.0, -160.0);
    stop_at(340.0, e);
  };
  run();
  EXPECT_EQ(announcements(), (std::vector<std::pair<double, std::string>>{{310.0, "silence"}}));
  EXPECT_EQ(events.payloads("recorder://tick")[3099],
            R"({"state":"recording","elapsedSeconds":310.0,"micDb":-70.0,"systemDb":-160.0,)"
            R"("autoStop":{"reason":"silence","secondsLeft":60.0}})");
  EXPECT_TRUE(tick_at(330.0)["autoStop"].is_null());
  EXPECT_FALSE(tick_at(329.9)["autoStop"].is_null());
  const auto asked = posts_titled("Still recording?");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].identifier, "still-recording." + session.id);
  EXPECT_EQ(asked[0].body,
            "Tev hasn't heard anything for 5 minutes. Tev stops it in a minute. Open Tev to keep "
            "recording.");
  EXPECT_TRUE(state.current.has_value()) << "a cancelled countdown stops nothing";
}

TEST_F(LiveMonitorTest, SilenceWithoutAnswerStopsTheRecordingAtTheDeadline) {
  script = [this](double e) { engine.set_levels(e < 10.0 ? -30.0 : -70.0, -160.0); };
  run();
  const auto all_ticks = ticks();
  ASSERT_FALSE(all_ticks.empty());
  EXPECT_DOUBLE_EQ(all_ticks.back()["elapsedSeconds"].get<double>(), 369.9);
  EXPECT_FALSE(state.current.has_value());
  EXPECT_EQ(engine.stops, 1);
  const auto hints = events.payloads("recorder://event");
  ASSERT_EQ(hints.size(), 1U);
  EXPECT_EQ(hints[0], R"({"code":"auto_stopped_silence","type":"hint"})");
  const auto stopped = posts_titled("Recording stopped");
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_EQ(stopped[0].identifier, "still-recording." + session.id);
  EXPECT_EQ(stopped[0].body, "Tev hasn't heard anything for 5 minutes. Your notes are on the way.");
  auto record = store.load(session.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::Ready) << "stopped, then finished by the mix";
  EXPECT_EQ(record->duration_seconds, 370.0);
  EXPECT_EQ(uploads.ids(), std::vector<std::string>{session.id});
}

TEST_F(LiveMonitorTest, KeepDuringMaxLengthCountdownMovesTheNextLimitTwoHoursOn) {
  tenths_per_cycle = 10;
  engine.set_levels(-20.0, -160.0);
  script = [this](double e) {
    if (e == 7210.0) active.keep_flag->store(true);
    stop_at(14412.0, e);
  };
  run();
  EXPECT_EQ(announcements(), (std::vector<std::pair<double, std::string>>{
                                 {7200.0, "max_length"}, {14410.0, "max_length"}}));
  EXPECT_EQ(tick_at(7200.0)["autoStop"],
            json::parse(R"({"reason":"max_length","secondsLeft":60.0})"));
  EXPECT_TRUE(tick_at(7210.0)["autoStop"].is_null());
  const auto asked = posts_titled("Still recording?");
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].body,
            "This recording has run for two hours. Tev stops it in a minute. Open Tev to keep "
            "recording.");
  EXPECT_TRUE(state.current.has_value());
}

TEST_F(LiveMonitorTest, PauseWithdrawsTheCountdownAndResumeNeedsAFullLimitAgain) {
  int paused_cycles = 0;
  script = [&](double e) {
    engine.set_levels(e < 10.0 ? -30.0 : -70.0, -160.0);
    if (engine.state() == 1 && e == 320.0 && paused_cycles == 0) {
      engine.set_state(2);
    } else if (engine.state() == 2 && ++paused_cycles == 30) {
      engine.set_state(1);
    }
    stop_at(625.0, e);
  };
  run();
  const auto announced = announcements();
  ASSERT_EQ(announced.size(), 2U);
  EXPECT_EQ(announced[0].first, 310.0);
  EXPECT_EQ(announced[1].first, 620.0) << "quiet again from the resume at 320 s";
  int paused_ticks = 0;
  for (const auto& tick : ticks()) {
    if (tick["state"] == "paused") {
      ++paused_ticks;
      EXPECT_TRUE(tick["autoStop"].is_null());
      EXPECT_EQ(tick["micDb"], -160.0);
    }
  }
  EXPECT_GE(paused_ticks, 29);
}

TEST_F(LiveMonitorTest, ZeroMinutesTurnsBothRulesOffUntilTheSettingChanges) {
  tenths_per_cycle = 10;
  meeting.minutes = 0;
  script = [this](double e) {
    if (e == 7300.0) meeting.minutes = 5;
    stop_at(7400.0, e);
  };
  run();
  const auto announced = announcements();
  ASSERT_EQ(announced.size(), 1U);
  EXPECT_EQ(announced[0].second, "max_length");
  EXPECT_GT(announced[0].first, 7300.0);
  EXPECT_LE(announced[0].first, 7351.0) << "the change takes effect within about five seconds";
}

TEST_F(LiveMonitorTest, MeetingStartedRecordingIsNeverAutoStoppedButGetsTheQuietHint) {
  tenths_per_cycle = 10;
  script = [this](double e) { stop_at(7400.0, e); };
  run(/*started_by_meeting_detection=*/true);
  EXPECT_TRUE(announcements().empty());
  EXPECT_TRUE(notifier.posts().empty());
  EXPECT_TRUE(state.current.has_value());
  EXPECT_EQ(events.payloads("recorder://event"),
            std::vector<std::string>{R"({"code":"mic_quiet","type":"hint"})"});
}

TEST_F(LiveMonitorTest, QuietMicrophoneHintComesOnceAfterTheFirstMinute) {
  struct Case {
    const char* name;
    double loud_at;
    std::size_t hints;
  } cases[] = {{"quiet throughout", -1.0, 1}, {"one reading at -40 dBFS", 30.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    cycles = 0;
    active.stop_flag->store(false);
    meeting.minutes = 0;
    script = [&](double e) {
      engine.set_levels(e == c.loud_at ? -40.0 : -70.0, -160.0);
      stop_at(80.0, e);
    };
    run();
    const auto all = events.all();
    std::size_t hints = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].name != "recorder://event") continue;
      ++hints;
      ASSERT_GT(i, 0U);
      EXPECT_EQ(json::parse(all[i - 1].payload)["elapsedSeconds"], 60.0);
    }
    EXPECT_EQ(hints, c.hints);
  }
}

TEST_F(LiveMonitorTest, TranscriptItemsCountAsSound) {
  struct Case {
    const char* name;
    bool speak;
    std::size_t announcements;
  } cases[] = {{"silent", false, 1}, {"words while quiet", true, 0}};
  meeting.minutes = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    cycles = 0;
    active.stop_flag->store(false);
    script = [&](double e) {
      if (c.speak) {
        engine.queue_event(json{
            {"type", "transcript"},
            {"track", "mic"},
            {"segment", cycles},
            {"text", "w"}}.dump());
      }
      stop_at(100.0, e);
    };
    run();
    EXPECT_EQ(announcements().size(), c.announcements);
  }
}

TEST_F(LiveMonitorTest, PeriodicSaveNeverOverwritesAStoppedRecord) {
  std::optional<double> saved_while_recording;
  script = [&](double e) {
    if (e == 11.0) saved_while_recording = store.load(session.id)->duration_seconds;
    if (e == 12.0) {
      (void)store.update(session.id, [](Session& s) {
        s.status = SessionStatus::Stopped;
        s.duration_seconds = 99.0;
        return Change::Save;
      });
      active.stop_flag->store(true);
    }
    if (e == 12.0 + 10.0) ADD_FAILURE() << "the monitor went on after the stop";
  };
  run();
  EXPECT_EQ(saved_while_recording, 10.0);
  auto record = store.load(session.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::Stopped);
  EXPECT_EQ(record->duration_seconds, 99.0);
}

TEST(AutoStopNotice, Texts) {
  struct Case {
    AutoStopRules rules;
    AutoStopReason reason;
    double limit;
    const char* text;
  } cases[] = {
      {AutoStopRules::On, AutoStopReason::MaxLength, 300, "This recording has run for two hours."},
      {AutoStopRules::On, AutoStopReason::Silence, 300, "Tev hasn't heard anything for 5 minutes."},
      {AutoStopRules::On, AutoStopReason::Silence, 60, "Tev hasn't heard anything for 1 minute."},
      {AutoStopRules::On, AutoStopReason::Silence, 90, "Tev hasn't heard anything for 2 minutes."},
      {AutoStopRules::Off, AutoStopReason::Silence, 300,
       "Tev hasn't heard anything for 0 minutes."},
      {AutoStopRules::None, AutoStopReason::Silence, 300,
       "Tev hasn't heard anything for 0 minutes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(auto_stop_notice_text(c.rules, c.reason, c.limit), c.text);
  }
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
