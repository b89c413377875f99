#pragma once

// What meeting detection reaches outside itself: the recorder, the audio module, the keychain,
// notifications, the dock and the pages. The application's implementation lives in
// app_meeting_host.cpp; tests use a fake.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meeting_detector/meeting_records.h"
#include "platform/base/result.h"
#include "recorder/recorder_error.h"

namespace tev_desktop_lib::meeting_detector {

class MeetingHost {
 public:
  virtual ~MeetingHost() = default;

  // Any thread; short locks only (the recorder's, never held with meeting detection's).
  [[nodiscard]] virtual std::optional<ActiveRecordingInfo> active_recording() = 0;
  [[nodiscard]] virtual std::int32_t mic_permission() = 0;  // 0 undetermined, 1 denied, 2 granted

  // Blocking: callers run these on the run time's pool for long calls.
  // Whether a refresh token is stored; absent when the keychain failed.
  [[nodiscard]] virtual std::optional<bool> has_refresh_token() = 0;
  // tev_meeting_snapshot's convention.
  [[nodiscard]] virtual std::int32_t meeting_snapshot(char* buffer, std::int32_t capacity) = 0;
  // A recording started by meeting detection; `may_ask` asks for an undetermined microphone
  // permission instead of failing with "microphone_permission_needed". Answers the session id.
  [[nodiscard]] virtual tev::Result<std::string, recorder::RecorderError> start_session(
      bool may_ask) = 0;
  // Stops the recording when `session_id` is still the one recording.
  [[nodiscard]] virtual tev::Result<void, recorder::RecorderError> stop_recording(
      const std::string& session_id) = 0;
  virtual void post_notification(const std::string& identifier, const std::string& title,
                                 const std::string& body) = 0;
  [[nodiscard]] virtual std::int32_t notify_authorization() = 0;
  virtual void notify_request_authorization() = 0;

  // Any thread; return at once.
  // Hides the dock after the delay unless something records or a prompt is pending by then.
  virtual void hide_dock_after(std::chrono::nanoseconds delay) = 0;
  // Shows the dock as its tile (the prompt's and the detected call's size).
  virtual void show_dock_tile() = 0;
  // An event to every window; `payload` is compact JSON whose key order is kept.
  virtual void emit(std::string_view event, std::string payload) = 0;
};

}  // namespace tev_desktop_lib::meeting_detector
