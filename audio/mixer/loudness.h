#pragma once

// Loudness of one track: the 95th percentile of its 100 ms window levels above a silence
// gate, and the boost that lifts that percentile towards -20 dB.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "audio/core/segment_manifest.h"
#include "platform/media/media.h"

namespace TevAudio::Loudness {

struct Level {
  std::optional<double> p95Db;  // middle of the percentile's 1-dB bin; none without active windows
  double activeSeconds = 0;     // windows that passed the gate × 0.1
  double gainDb = 0;            // 0 … 36
};

inline constexpr int kBins = 120;  // 1-dB bins from -120 dB; the last takes everything louder
inline constexpr double kGateDb = -90.0;
inline constexpr double kTargetDb = -20.0;
inline constexpr double kMaxGainDb = 36.0;
inline constexpr double kLeastActiveSeconds = 2.0;
inline constexpr int64_t kMaxWindowFrames = 16384;

using Histogram = std::array<int64_t, kBins>;

// Adds one window of samples to the histogram when its level passes the gate; answers whether
// it did. A window of exact zeros never counts.
bool addWindow(std::span<const float> window, Histogram& histogram);

// The level at `fraction` of the windows, none when total is below 1.
[[nodiscard]] std::optional<double> percentile(const Histogram& histogram, int64_t total,
                                               double fraction);

// The boost for a percentile level and the active time behind it.
[[nodiscard]] double gainFor(std::optional<double> p95Db, double activeSeconds);

// Window length for a segment rate: rate × 0.1 rounded, within 1 … 16,384 frames.
[[nodiscard]] int64_t windowFrames(double sampleRate);

// Reads every segment of one track at its own rate; unreadable segments are skipped.
[[nodiscard]] Level measure(tev::media::Media& media, std::span<const SegmentRecord> records,
                            const std::filesystem::path& sessionDir);

}  // namespace TevAudio::Loudness
