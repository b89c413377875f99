#pragma once

// The meeting detector: the one long-lived task that watches which meeting applications use the
// microphone, follows one call through its phases and acts when a call is confirmed or ends;
// and the five meeting commands, which share its state. Registered as managed state so that the
// commands find it.
//
// Threads: run() and every *_command run as tasks of the run time; the blocking host calls go to
// its pool for long calls. The MeetingState mutex is held only for short copies and writes (and
// for writing meeting-detection.json), never across an await, an event, a dock request or a call
// into the recorder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/meeting_state.h"
#include "meeting_detector/detector_clock.h"
#include "meeting_detector/meeting_host.h"
#include "platform/base/result.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/task.h"

namespace tev_desktop_lib::meeting_detector {

inline constexpr std::uint64_t kPromptLifetimeMs = 60'000;
inline constexpr std::uint64_t kSettleMs = 4000;
inline constexpr std::chrono::seconds kSelfAudioWindow{45};
// A page polling the status wakes the detector at most this often: the detector's own cadence
// while it follows a call.
inline constexpr std::chrono::milliseconds kStatusWakeFloor{1000};

// What a command answers: its value, or the error the page receives.
using MeetingAnswer = tev::Result<nlohmann::ordered_json, nlohmann::ordered_json>;

class MeetingDetector {
 public:
  MeetingDetector(std::shared_ptr<lib::MeetingState> state, std::unique_ptr<MeetingHost> host,
                  std::unique_ptr<MeetingClock> clock, tev::runtime::Runtime& runtime);

  // The task: passes and waits, forever.
  tev::runtime::Task<void> run();
  // One pass; answers how long to wait (unless woken) before the next.
  tev::runtime::Task<std::chrono::milliseconds> pass();

  // The commands.
  [[nodiscard]] nlohmann::ordered_json settings_get();
  // `patch` is the raw argument; argument errors answer the shell's argument error text.
  tev::runtime::Task<MeetingAnswer> settings_set(nlohmann::json patch);
  [[nodiscard]] nlohmann::ordered_json status();
  void set_self_audio(bool active);
  tev::runtime::Task<MeetingAnswer> respond(std::string meeting_id, std::string action);

  // Sends "meeting://status" when the status differs from the last one sent.
  void emit_meeting_status();

  [[nodiscard]] lib::MeetingState& state() { return *state_; }
  [[nodiscard]] MeetingHost& host() { return *host_; }

 private:
  tev::runtime::Task<void> on_meeting_detected(CallApp app, DetectionMode mode, std::uint64_t now);
  tev::runtime::Task<void> automatic_start(std::string meeting_id, CallApp app, std::uint64_t now);
  tev::runtime::Task<void> on_meeting_ended(CallApp app, std::uint64_t now);
  void emit_meeting_prompt(const std::string& meeting_id, bool needs_permission, std::uint64_t now);
  void clear_prompt(const std::string& meeting_id, bool hide_dock);
  void expire_prompt(std::uint64_t now);
  // Takes the first-run notice: true the first time, saving the setting. Mutex held.
  bool take_first_run_notice(lib::MeetingFields& fields);
  // Writes the settings; failures are logged. Mutex held.
  void save_meeting_settings(const lib::MeetingFields& fields);
  void emit_meeting_settings(const MeetingSettings& settings);
  [[nodiscard]] std::uint64_t wait_after(std::uint64_t now, std::chrono::milliseconds base,
                                         std::optional<std::uint64_t> deadline);
  ClockReading measure();

  std::shared_ptr<lib::MeetingState> state_;
  // Shared with the notices posted in the background, which may still run after the detector is
  // gone.
  std::shared_ptr<MeetingHost> host_;
  std::unique_ptr<MeetingClock> clock_;
  tev::runtime::Runtime& runtime_;
  DetectorClock detector_clock_;  // the task's own; read by nothing else
  std::optional<std::chrono::nanoseconds> last_signin_check_;
  std::atomic<std::int64_t> last_status_wake_ns_{INT64_MIN / 2};
};

}  // namespace tev_desktop_lib::meeting_detector
