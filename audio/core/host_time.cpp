#include "audio/core/host_time.h"

#include <time.h>

namespace TevAudio {

uint64_t hostTicksNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

double hostTicksPerSecond() noexcept { return 1e9; }

double hostSecondsNow() noexcept { return hostTicksToSeconds(hostTicksNow()); }

}  // namespace TevAudio
