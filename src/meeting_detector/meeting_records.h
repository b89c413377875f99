#pragma once

// The records meeting detection keeps in its managed state and sends to the pages.
#include <cstdint>
#include <optional>
#include <string>

#include "meeting_detector/detection_phases.h"

namespace tev_desktop_lib::meeting_detector {

// The question pending in the pages.
struct MeetingPrompt {
  std::string meetingId;
  std::string appId;
  std::string appName;
  bool browser = false;
  bool firstRun = false;         // the first prompt ever: it carries the one-time notice
  bool needsPermission = false;  // accepting will also ask for the microphone
  bool operator==(const MeetingPrompt&) const = default;
};

// The call meeting detection last announced, from its detection until it ends.
struct CurrentCall {
  std::string meeting_id;  // random UUID, lower case
  std::string app_id;
  std::string app_name;
  bool browser = false;
  std::optional<MeetingPrompt> prompt;
  std::uint64_t prompt_expires_at = 0;    // detector-clock ms
  std::optional<std::string> session_id;  // the recording started for this call
};

// A detection held back while the last stopped recording settles.
struct DeferredDetection {
  std::string app_id;
  std::string app_name;
  bool browser = false;
  std::uint64_t retry_at = 0;
  DetectionMode mode = DetectionMode::Ask;
};

// The recorder's current recording as meeting detection sees it.
struct ActiveRecordingInfo {
  std::string session_id;
  bool started_by_meeting_detection = false;
};

struct MeetingStatus {
  bool enabled = false;
  bool signedIn = false;
  std::string phase = "idle";
  std::optional<CallApp> app;
  std::optional<std::string> meetingId;
  bool recording = false;
  std::optional<MeetingPrompt> prompt;
  std::string microphone = "undetermined";
  bool operator==(const MeetingStatus&) const = default;
};

}  // namespace tev_desktop_lib::meeting_detector
