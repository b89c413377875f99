#include "recorder/state_payload.h"

#include <nlohmann/json.hpp>

#include "recorder/session.h"

namespace tev_desktop_lib::recorder {

const char* engine_state_word(std::int32_t engine_state) {
  switch (engine_state) {
    case 1:
      return "recording";
    case 2:
      return "paused";
    default:
      return "idle";
  }
}

void write_state_payload(const RecorderStatus& status, std::string& out) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["state"] = engine_state_word(status.engine_state);
  payload["sessionId"] = status.session_id ? nlohmann::ordered_json(*status.session_id) : nullptr;
  payload["elapsedSeconds"] = status.elapsed_seconds;
  payload["title"] = status.title ? nlohmann::ordered_json(*status.title) : nullptr;
  if (status.started_by_meeting_detection) {
    payload["startedBy"] = *status.started_by_meeting_detection ? "meeting" : "manual";
  } else {
    payload["startedBy"] = nullptr;
  }
  out += dump_compact(payload);
}

std::string state_payload(const RecorderStatus& status) {
  std::string out;
  out.reserve(128);
  write_state_payload(status, out);
  return out;
}

}  // namespace tev_desktop_lib::recorder
