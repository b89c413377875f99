#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/audio_engine.h"
#include "recorder/ports.h"
#include "recorder/recorder_state.h"

namespace tev_desktop_lib::recorder {

// One pump's worth of engine events, each list in queue order.
struct AudioBatch {
  std::vector<nlohmann::json> events;      // "warning", "hint", "error"
  std::vector<nlohmann::json> transcript;  // "transcript"
  std::vector<nlohmann::json> live;        // "live"
};

inline constexpr int kMaxPumpCalls = 64;
inline constexpr std::size_t kMaxStoredTranscriptItems = 20'000;
inline constexpr std::size_t kTranscriptReplaceWindow = 64;

// Pulls at most 64 events from the engine and sorts them by type. Several threads may pump at
// once: the engine hands each event to exactly one caller. Transcript items whose "run" is
// lower than that of the newest "started" live event any pump has seen are dropped: they belong
// to an earlier recording's transcription. Items without a "run" pass.
[[nodiscard]] AudioBatch pump_audio_events(AudioEngine& engine, LiveRunGate& runs);

// Emits the batch ("recorder://event", "recorder://live", one "recorder://transcript" array)
// and stores the transcript items in the state's list (replacing an item of the same track and
// segment among the 64 newest; at most 20,000 items kept).
void emit_audio_batch(EventSink& events, RecorderState& state, AudioBatch batch);

// (track, segment) of a transcript item, absent when it has none.
[[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> transcript_key(
    const nlohmann::json& item);

}  // namespace tev_desktop_lib::recorder
