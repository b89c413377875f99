// The live monitor: one thread per recording, one cycle every 100 ms.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "recorder/log.h"
#include "recorder/recorder.h"

namespace tev_desktop_lib::recorder {
namespace {

using namespace std::chrono_literals;

constexpr double kHeardDbfs = -50.0;
constexpr double kQuietLevelDbfs = -160.0;
constexpr double kMaxLengthSeconds = 7200.0;
constexpr double kCountdownSeconds = 60.0;
constexpr double kMicCheckSeconds = 60.0;
constexpr auto kCycle = 100ms;
constexpr auto kRefreshEvery = 5s;

const char* reason_name(AutoStopReason reason) {
  return reason == AutoStopReason::Silence ? "Silence" : "MaxLength";
}

std::string hint(const char* code) {
  return dump_compact(nlohmann::json{{"code", code}, {"type", "hint"}});
}

// The louder of the two levels, ignoring one that is not a number.
double louder(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

struct MonitorValues {
  AutoStopRules rules = AutoStopRules::None;
  double silence_limit = 0.0;
  std::optional<AutoStopReason> pending;
  double deadline = 0.0;
  double length_limit = kMaxLengthSeconds;
  std::optional<double> quiet_since;
  std::optional<double> loudest_mic;
  bool mic_check_done = false;

  void withdraw() {
    pending.reset();
    deadline = 0.0;
    quiet_since.reset();
  }
};

}  // namespace

std::string auto_stop_notice_text(AutoStopRules rules, AutoStopReason reason,
                                  double silence_limit_seconds) {
  if (reason == AutoStopReason::MaxLength) return "This recording has run for two hours.";
  double minutes = 0.0;
  if (rules == AutoStopRules::On) {
    minutes = std::round(silence_limit_seconds / 60.0);
    if (!(minutes >= 0.0)) minutes = 0.0;
    minutes = std::min(minutes, 4294967295.0);
  }
  const auto whole = static_cast<std::uint64_t>(minutes);
  return fmt::format("Tev hasn't heard anything for {} {}.", whole,
                     whole == 1 ? "minute" : "minutes");
}

void Recorder::post_still_recording(const std::string& session_id, const std::string& sentence) {
  tasks_.spawn([this, session_id, sentence](std::stop_token) {
    ports_.notifier.post("still-recording." + session_id, "Still recording?",
                         sentence + " Tev stops it in a minute. Open Tev to keep recording.");
  });
}

void Recorder::run_live_monitor(const std::string& session_id,
                                std::shared_ptr<std::atomic<bool>> stop_flag,
                                std::shared_ptr<std::atomic<bool>> keep_flag,
                                bool started_by_meeting_detection, std::stop_token stop) {
  auto& engine = ports_.engine;
  auto last_refresh = ports_.clock.monotonic_now();
  MonitorValues v;
  const auto read_rules = [&] {
    const std::uint32_t minutes = ports_.meeting.silence_stop_minutes();
    v.rules = minutes != 0 ? AutoStopRules::On : AutoStopRules::Off;
    v.silence_limit = static_cast<double>(minutes) * 60.0;
  };
  if (!started_by_meeting_detection) read_rules();
  if (stop_flag->load()) return;

  for (;;) {
    if (!ports_.clock.sleep_for(kCycle, stop)) return;
    double mic = kQuietLevelDbfs;
    double system = kQuietLevelDbfs;
    engine.levels(&mic, &system);
    const double elapsed = engine.elapsed_seconds();
    AudioBatch batch = pump_audio_events(engine, ports_.state.live_runs);

    double seconds_left = 0.0;
    bool deadline_reached = false;
    const auto arm = [&](AutoStopReason reason) {
      v.deadline = elapsed + kCountdownSeconds;
      recorder_log()->info("asking \"Still recording?\" ({})", reason_name(reason));
      post_still_recording(session_id, auto_stop_notice_text(v.rules, reason, v.silence_limit));
      v.pending = reason;
      seconds_left = kCountdownSeconds;
    };
    if (v.rules != AutoStopRules::None) {
      const std::int32_t engine_state = engine.state();
      const bool keep = keep_flag->exchange(false);
      if (v.rules == AutoStopRules::Off) {
        v.withdraw();
      } else {
        if (keep) {
          if (v.pending == AutoStopReason::MaxLength) v.length_limit = elapsed + kMaxLengthSeconds;
          if (v.pending == AutoStopReason::Silence) v.quiet_since.reset();
          v.pending.reset();
        }
        if (engine_state != 1) {
          v.withdraw();
        } else {
          const bool heard = louder(mic, system) >= kHeardDbfs || !batch.transcript.empty();
          bool decided = false;
          if (!heard) {
            if (!v.quiet_since) v.quiet_since = elapsed;
          } else if (v.pending == AutoStopReason::Silence) {
            if (elapsed >= v.length_limit) {
              v.quiet_since.reset();
              arm(AutoStopReason::MaxLength);
            } else {
              v.withdraw();
            }
            decided = true;
          } else {
            v.quiet_since.reset();
          }
          if (!decided) {
            if (v.pending) {
              if (v.deadline <= elapsed) {
                deadline_reached = true;
              } else {
                seconds_left = std::max(v.deadline - elapsed, 0.0);
              }
            } else if (elapsed >= v.length_limit) {
              arm(AutoStopReason::MaxLength);
            } else if (!heard && elapsed - *v.quiet_since >= v.silence_limit) {
              arm(AutoStopReason::Silence);
            }
          }
        }
      }
    }

    if (deadline_reached) {
      const AutoStopReason reason = *v.pending;
      emit_audio_batch(ports_.events, ports_.state, std::move(batch));
      const std::string sentence = auto_stop_notice_text(v.rules, reason, v.silence_limit);
      auto stopped = stop_recording(session_id);
      if (!stopped) {
        if (stopped.error() != RecorderError::NotRecording) {
          recorder_log()->warn("could not stop the forgotten recording ({})",
                               error_message(stopped.error()));
        }
        return;
      }
      recorder_log()->info(
          "recording stopped for the person ({}): no answer to \"Still recording?\"",
          reason_name(reason));
      ports_.events.emit("recorder://event",
                         hint(reason == AutoStopReason::Silence ? "auto_stopped_silence"
                                                                : "auto_stopped_max_length"));
      ports_.notifier.post("still-recording." + session_id, "Recording stopped",
                           sentence + " Your notes are on the way.");
      return;
    }

    nlohmann::ordered_json tick = nlohmann::ordered_json::object();
    tick["state"] = engine_state_word(engine.state());
    tick["elapsedSeconds"] = elapsed;
    tick["micDb"] = mic;
    tick["systemDb"] = system;
    if (v.pending) {
      nlohmann::ordered_json auto_stop = nlohmann::ordered_json::object();
      auto_stop["reason"] = *v.pending == AutoStopReason::Silence ? "silence" : "max_length";
      auto_stop["secondsLeft"] = seconds_left;
      tick["autoStop"] = std::move(auto_stop);
    } else {
      tick["autoStop"] = nullptr;
    }
    ports_.events.emit("recorder://tick", dump_compact(tick));

    if (engine.state() == 1 && !v.mic_check_done) {
      v.loudest_mic = v.loudest_mic ? std::max(*v.loudest_mic, mic) : mic;
      if (elapsed >= kMicCheckSeconds) {
        v.mic_check_done = true;
        if (*v.loudest_mic < kHeardDbfs) {
          recorder_log()->info("microphone very quiet: nothing above -50 dBFS in the first minute");
          ports_.events.emit("recorder://event", hint("mic_quiet"));
        }
      }
    }

    emit_audio_batch(ports_.events, ports_.state, std::move(batch));

    const auto now = ports_.clock.monotonic_now();
    if (now - last_refresh >= kRefreshEvery) {
      last_refresh = now;
      if (v.rules != AutoStopRules::None) read_rules();
      recorder_log()->info("recording {:.0f} s: mic {:.1f} dBFS, system {:.1f} dBFS", elapsed, mic,
                           system);
      // Skipped once the stop began or the record moved on, so a stopped record is never
      // written back as recording.
      (void)ports_.store.update(session_id, [&](Session& session) {
        if (stop_flag->load() || session.status != SessionStatus::Recording) return Change::Keep;
        session.duration_seconds = elapsed;
        return Change::Save;
      });
    }
    if (stop_flag->load()) return;
  }
}

}  // namespace tev_desktop_lib::recorder
