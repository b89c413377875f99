#pragma once

// Meeting detection's managed state: one mutex over its fields, and, outside the mutex, the
// wake-up notification that ends the detector's wait early (a wake-up given while nobody waits is
// kept for the next wait).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "meeting_detector/detection_phases.h"
#include "meeting_detector/meeting_records.h"

#include "meeting_detector/meeting_settings.h"
#include "platform/runtime/notify.h"

namespace tev_desktop_lib::lib {

// How many meetings' notes-ready notifications are remembered (oldest dropped first).
inline constexpr std::size_t kAnnouncedMeetingsLimit = 32;

struct MeetingFields {
  // The followed call's phase; written only by the detector task.
  meeting_detector::DetectionState detection = meeting_detector::Idle{};
  // Canonical lower-case meeting ids whose notes-ready notification was posted, oldest first;
  // never saved.
  std::deque<std::string> announced_meetings;
  std::optional<std::filesystem::path> settings_path;  // set by the setup step
  std::optional<meeting_detector::CurrentCall> call;
  std::optional<meeting_detector::DeferredDetection> deferred;
  std::optional<meeting_detector::MeetingStatus> last_status;  // last "meeting://status" sent
  // Until when the pages' own dictation counts as using the microphone (CLOCK_MONOTONIC).
  std::optional<std::chrono::nanoseconds> self_audio_until;
  meeting_detector::MeetingSettings settings;  // the defaults until the setup step loads the file
  std::uint64_t settle_until = 0;  // detector-clock ms: detections before it are held back
  bool signed_in = false;          // at the detector's last keychain check
};

class MeetingState {
 public:
  // Runs `fn` with the fields under the mutex and answers what it answers. `fn` must not wait,
  // block, emit or call into the recorder.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(fields_);
  }

  [[nodiscard]] tev::runtime::Notify& wake() { return wake_; }

 private:
  std::mutex mutex_;
  MeetingFields fields_;
  tev::runtime::Notify wake_;
};

}  // namespace tev_desktop_lib::lib
