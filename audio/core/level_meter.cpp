#include "audio/core/level_meter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/core/host_time.h"

namespace TevAudio {

void LevelMeter::update(float rms, double blockSeconds, uint64_t host, int slot) noexcept {
  const auto decay = static_cast<float>(std::exp(-blockSeconds / kDecaySeconds));
  Slot& mine = slots[static_cast<unsigned>(slot) % kSlots];
  std::lock_guard guard(lock);
  mine.smoothed = std::max(rms, mine.smoothed * decay);
  mine.lastUpdateHost = host;
}

double LevelMeter::read(uint64_t now) noexcept {
  Slot seen[kSlots];
  {
    std::lock_guard guard(lock);
    std::copy(std::begin(slots), std::end(slots), std::begin(seen));
  }
  double power = 0;
  for (const Slot& slot : seen) {
    if (slot.lastUpdateHost == 0 || !(slot.smoothed > 0)) continue;
    const uint64_t last = slot.lastUpdateHost;
    if (last < now && static_cast<double>(now - last) / hostTicksPerSecond() > kStaleSeconds) {
      continue;
    }
    power += static_cast<double>(slot.smoothed) * static_cast<double>(slot.smoothed);
  }
  if (!(power > 0)) return kFloorDb;
  return std::clamp(10.0 * std::log10(power), kFloorDb, 0.0);
}

void LevelMeter::reset() noexcept {
  std::lock_guard guard(lock);
  for (Slot& slot : slots) slot = Slot{};
}

}  // namespace TevAudio
