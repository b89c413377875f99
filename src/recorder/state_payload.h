#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tev_desktop_lib::recorder {

// The recorder's state as the pages see it ("recorder://state" and several command answers).
struct RecorderStatus {
  std::int32_t engine_state = 0;  // 1 recording, 2 paused, anything else idle
  std::optional<std::string> session_id;
  double elapsed_seconds = 0.0;
  std::optional<std::string> title;
  std::optional<bool> started_by_meeting_detection;  // absent when nothing is stored
};

[[nodiscard]] const char* engine_state_word(std::int32_t engine_state);

// {"state","sessionId","elapsedSeconds","title","startedBy"}, compact, in this order.
void write_state_payload(const RecorderStatus& status, std::string& out);
[[nodiscard]] std::string state_payload(const RecorderStatus& status);

}  // namespace tev_desktop_lib::recorder
