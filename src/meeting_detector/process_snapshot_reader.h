#pragma once

// The shell's reading of the audio module's snapshot document.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "meeting_detector/detection_phases.h"

namespace tev_desktop_lib::meeting_detector {

// The processes of a document: exactly one JSON object whose "processes" (missing: none) holds
// objects with "app" and "name" texts and optional "kind" text, "input" and "output" booleans
// (or arrays of up to five values in that order). Absent when anything is malformed.
[[nodiscard]] std::optional<std::vector<Process>> read_process_list(std::string_view text);

// Asks `snapshot` (tev_meeting_snapshot's convention) with an 8192-byte buffer and grows it as
// the answer asks, three calls at most. Absent when nothing readable came back.
using SnapshotCall = std::function<std::int32_t(char* buffer, std::int32_t capacity)>;
[[nodiscard]] std::optional<std::vector<Process>> take_process_snapshot(
    const SnapshotCall& snapshot);

}  // namespace tev_desktop_lib::meeting_detector
