#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tev_desktop_lib::recorder {

// The one error of the recorder commands; the pages receive {"code","message"}.
enum class RecorderError : std::uint8_t {
  AlreadyRecording,
  NotRecording,
  MicrophoneDenied,
  MicrophonePermissionNeeded,
  EngineFailed,
  Storage,
  NotFound,
  // The draft was sent with the recording (its meeting exists, or is being created from it):
  // a change now would never reach the meeting, so it is refused rather than kept unsent.
  DraftFinal,
};

[[nodiscard]] std::string_view error_code(RecorderError error);
[[nodiscard]] std::string_view error_message(RecorderError error);
// The JSON object a page receives: "code" then "message", compact.
[[nodiscard]] std::string error_json(RecorderError error);

}  // namespace tev_desktop_lib::recorder
