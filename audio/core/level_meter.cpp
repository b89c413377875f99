#include "audio/core/level_meter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/core/host_time.h"

namespace TevAudio {

void LevelMeter::update(float rms, double blockSeconds, uint64_t host) noexcept {
  const auto decay = static_cast<float>(std::exp(-blockSeconds / kDecaySeconds));
  std::lock_guard guard(lock);
  smoothed = std::max(rms, smoothed * decay);
  lastUpdateHost = host;
}

double LevelMeter::read(uint64_t now) noexcept {
  float level;
  uint64_t last;
  {
    std::lock_guard guard(lock);
    level = smoothed;
    last = lastUpdateHost;
  }
  if (last == 0 || !(level > 0)) {
    return kFloorDb;
  }
  if (last<now&& static_cast<double>(now - last) / hostTicksPerSecond()> kStaleSeconds) {
    return kFloorDb;
  }
  const double db = 20.0 * std::log10(static_cast<double>(level));
  return std::clamp(db, kFloorDb, 0.0);
}

void LevelMeter::reset() noexcept {
  std::lock_guard guard(lock);
  smoothed = 0;
  lastUpdateHost = 0;
}

}  // namespace TevAudio
