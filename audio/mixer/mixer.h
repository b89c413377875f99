#pragma once

// The offline mixer: a finished session's tracks, loudness-balanced, summed through a soft
// limiter into 16 kHz AAC chunk files "chunk_000.m4a", "chunk_001.m4a", ...
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/media.h"

namespace TevAudio {

struct TevMixTrackLevel {
  std::string track;
  std::optional<double> p95Db;
  double activeSeconds = 0;
  double gainDb = 0;
};

struct TevMixResult {
  // n > 0 chunks written; -1 nothing to mix; -2 bad directories; -3 manifest unreadable or no
  // segment opened; -4 a chunk failed (the output directory holds no chunk then).
  int32_t code = -1;
  std::vector<TevMixTrackLevel> levels;
};

// The sum of the tracks above the knee is bent smoothly towards 0.85.
[[nodiscard]] float softLimit(float sum);

// Chunk length in frames for a limit in seconds; 0 (no limit) when below 1 second. Computed in
// 64 bits: the product does not fit in 32 for large limits.
[[nodiscard]] int64_t chunkFrames(int32_t maxChunkSeconds);

class TevAudioMixer {
 public:
  // Blocks for the whole mix on the calling thread. Paths should be absolute and normalised
  // (the C entry point does that); the session directory must exist.
  [[nodiscard]] static TevMixResult mix(tev::media::Media& media,
                                        const std::filesystem::path& sessionDir,
                                        const std::filesystem::path& outDir,
                                        int32_t maxChunkSeconds);

 private:
  // The steps of mix; the track levels go into `result` as they are measured.
  static TevMixResult mixSession(tev::media::Media& media, const std::filesystem::path& sessionDir,
                                 const std::filesystem::path& outDir, int32_t maxChunkSeconds,
                                 TevMixResult& result);
};

}  // namespace TevAudio
