#pragma once

#include <cstdint>

namespace TevAudio {

// Host time of the module: CLOCK_MONOTONIC in nanoseconds ("ticks"). Capture rings and meters
// keep ticks; the timeline and the track writers work in host seconds (ticks / ticks per
// second).
[[nodiscard]] uint64_t hostTicksNow() noexcept;
[[nodiscard]] double hostTicksPerSecond() noexcept;
[[nodiscard]] double hostSecondsNow() noexcept;
[[nodiscard]] inline double hostTicksToSeconds(uint64_t ticks) noexcept {
  return static_cast<double>(ticks) / hostTicksPerSecond();
}

}  // namespace TevAudio
