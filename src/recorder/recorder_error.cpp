#include "recorder/recorder_error.h"

#include <nlohmann/json.hpp>

#include "recorder/session.h"

namespace tev_desktop_lib::recorder {
namespace {

struct ErrorText {
  std::string_view code;
  std::string_view message;
};

// Linux has no per-application privacy pane: the microphone sentence names the sound settings.
constexpr ErrorText kErrors[] = {
    {"already_recording", "A recording is already running."},
    {"not_recording", "Nothing is being recorded."},
    {"microphone_denied",
     "Tev can't use the microphone. Turn it on in Settings \xE2\x86\x92 Privacy \xE2\x86\x92 "
     "Microphone."},
    {"microphone_permission_needed",
     "Tev needs your permission to use the microphone. Press Record to be asked."},
    {"engine_failed", "The recording could not start."},
    {"storage", "The recording's files could not be saved."},
    {"not_found", "That recording no longer exists."},
    {"draft_final", "This recording was already sent to Tev. Make changes on its meeting's page."},
};

}  // namespace

std::string_view error_code(RecorderError error) {
  return kErrors[static_cast<std::size_t>(error)].code;
}

std::string_view error_message(RecorderError error) {
  return kErrors[static_cast<std::size_t>(error)].message;
}

std::string error_json(RecorderError error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = error_code(error);
  out["message"] = error_message(error);
  return dump_compact(out);
}

}  // namespace tev_desktop_lib::recorder
