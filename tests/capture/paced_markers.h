// What a recording of the paced microphone holds of its feed: where its markers are heard
// against where they were made, and where it is silent inside audio the device delivered.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/capture/paced_microphone.h"
#include "tests/capture/tone_windows.h"

namespace tev::test {

// The starts of the 2 kHz markers in a recording of the paced microphone, in seconds: the end
// of the first 10 ms window, in steps of 2.5 ms, where the marker is loud after a quiet stretch.
inline std::vector<double> markerOnsets(const std::vector<float>& line) {
  constexpr size_t kWindow = 480;
  constexpr size_t kHop = 120;
  std::vector<double> onsets;
  double lastLoud = -1;
  for (size_t at = 0; at + kWindow <= line.size(); at += kHop) {
    const double level = toneAmplitude(line.data() + at, kWindow, PacedMicrophone::kMarkerHz);
    const double t = static_cast<double>(at + kWindow) / PacedMicrophone::kRate;
    if (level > PacedMicrophone::kMarkerAmplitude / 2) {
      if (lastLoud < 0 || t - lastLoud > 0.2) onsets.push_back(t);
      lastLoud = t;
    }
  }
  return onsets;
}

// Whether every 10 ms piece of the feed from `from` to `to` (seconds of the feed) reached the
// pipe, by the feed's record of them.
inline bool deliveredWhole(const std::vector<bool>& kept, double from, double to) {
  if (from < 0) return false;
  for (auto piece = static_cast<size_t>(std::floor(from * 100));
       piece < static_cast<size_t>(std::ceil(to * 100)); ++piece) {
    if (piece >= kept.size() || !kept[piece]) return false;
  }
  return true;
}

// The markers the device delivered whole, in seconds of the feed, from `from` to `to`.
inline std::vector<double> wholeMarkers(const std::vector<bool>& kept, double from, double to) {
  std::vector<double> made;
  for (int i = 0; PacedMicrophone::markerAt(i) < to; ++i) {
    const double at = PacedMicrophone::markerAt(i);
    if (at > from && deliveredWhole(kept, at - 0.02, at + 0.03)) made.push_back(at);
  }
  return made;
}

// The recording's time against the feed's: the offset most markers agree on, within 40 ms, of
// those within `within` of `expected`. Markers come every half second, so offsets half a second
// apart agree on all but the edges: where the recording began in the feed's time tells them apart.
inline double agreedOffset(const std::vector<double>& heard, const std::vector<double>& made,
                           double expected, double within) {
  double offset = expected;
  size_t agreeing = 0;
  for (const double h : heard) {
    for (const double m : made) {
      if (std::fabs(h - m - expected) > within) continue;
      size_t count = 0;
      for (const double other : heard) {
        count += std::any_of(made.begin(), made.end(),
                             [&](double at) { return std::fabs(other - at - (h - m)) <= 0.04; });
      }
      if (count > agreeing) {
        agreeing = count;
        offset = h - m;
      }
    }
  }
  return offset;
}

// The 10 ms pieces of the recording, from half a second in to half a second before its end,
// that hold less than a tenth of the tone's energy where the device delivered all of the 30 ms
// around them: their starts in seconds of the recording.
inline std::vector<double> silenceInDelivered(const std::vector<float>& line,
                                              const std::vector<bool>& kept, double offset) {
  std::vector<double> silent;
  for (size_t piece = 50; (piece + 51) * 480 <= line.size(); ++piece) {
    double energy = 0;
    for (size_t i = piece * 480; i < (piece + 1) * 480; ++i) energy += line[i] * line[i];
    const double share =
        energy / 480 / (PacedMicrophone::kToneAmplitude * PacedMicrophone::kToneAmplitude / 2);
    const double at = static_cast<double>(piece) / 100;
    if (share < 0.1 && deliveredWhole(kept, at - offset - 0.01, at - offset + 0.02)) {
      silent.push_back(at);
    }
  }
  return silent;
}

}  // namespace tev::test
