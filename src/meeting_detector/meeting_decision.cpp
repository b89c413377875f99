#include "meeting_detector/meeting_decision.h"

namespace tev_desktop_lib::meeting_detector {

MeetingDecision decide_detected(DetectionMode mode,
                                const std::optional<ActiveRecordingInfo>& active,
                                std::int32_t mic_permission) {
  if (active || mode == DetectionMode::Off) return LeaveAlone{};
  if (mic_permission == 1) return MicrophoneOff{};
  if (mic_permission == 2) {
    if (mode == DetectionMode::Auto) return StartAutomatically{};
    return Prompt{false};
  }
  return Prompt{true};
}

bool decide_stop(const std::optional<ActiveRecordingInfo>& active,
                 const std::optional<std::string>& call_session_id) {
  return active && active->started_by_meeting_detection && call_session_id &&
         *call_session_id == active->session_id;
}

}  // namespace tev_desktop_lib::meeting_detector
