#pragma once

// What to do about a detected or an ended call: pure decisions over the effective mode, the
// recorder's current recording and the microphone permission.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "meeting_detector/meeting_records.h"

namespace tev_desktop_lib::meeting_detector {

struct LeaveAlone {
  bool operator==(const LeaveAlone&) const = default;
};
struct MicrophoneOff {
  bool operator==(const MicrophoneOff&) const = default;
};
struct Prompt {
  bool needs_permission = false;
  bool operator==(const Prompt&) const = default;
};
struct StartAutomatically {
  bool operator==(const StartAutomatically&) const = default;
};
using MeetingDecision = std::variant<LeaveAlone, MicrophoneOff, Prompt, StartAutomatically>;

// For a detected call. `mic_permission`: 2 granted, 1 denied, else undetermined.
[[nodiscard]] MeetingDecision decide_detected(DetectionMode mode,
                                              const std::optional<ActiveRecordingInfo>& active,
                                              std::int32_t mic_permission);

// For an ended call: stop only the recording meeting detection started for this very call.
[[nodiscard]] bool decide_stop(const std::optional<ActiveRecordingInfo>& active,
                               const std::optional<std::string>& call_session_id);

}  // namespace tev_desktop_lib::meeting_detector
