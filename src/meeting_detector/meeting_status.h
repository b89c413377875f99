#pragma once

// The picture of meeting detection the pages read ("meeting_status", "meeting://status") and the
// payloads of every meeting event: compact JSON with the keys in their fixed order.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/meeting_state.h"
#include "meeting_detector/meeting_records.h"

namespace tev_desktop_lib::meeting_detector {

// 2 "granted", 1 "denied", anything else "undetermined".
[[nodiscard]] const char* microphone_word(std::int32_t permission);

// Runs with the state's mutex held; touches nothing else.
[[nodiscard]] MeetingStatus build_meeting_status(const lib::MeetingFields& fields,
                                                 const std::optional<ActiveRecordingInfo>& active,
                                                 std::int32_t mic_permission);

[[nodiscard]] std::string status_json(const MeetingStatus& status);
[[nodiscard]] std::string prompt_json(const MeetingPrompt& prompt);
[[nodiscard]] std::string detected_json(const std::string& meeting_id, const CallApp& app,
                                        DetectionMode mode);
struct StartedEvent {
  std::string meeting_id;
  CallApp app;
  std::string session_id;
  bool automatic = false;
  bool first_run = false;
};
[[nodiscard]] std::string started_json(const StartedEvent& started);
[[nodiscard]] std::string ended_json(const std::string& meeting_id, const CallApp& app,
                                     bool stopped);

}  // namespace tev_desktop_lib::meeting_detector
