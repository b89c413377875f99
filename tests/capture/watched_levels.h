// The live meters are a smoothed level that reads -160 once no audio arrived for half a second, so
// one reading after a sleep can land in a gap a busy machine left. Tests watch them over a stretch
// instead and judge each meter by its loudest reading, or by the middle one of those that showed
// sound: a meter folds in the rms of every block the server hands over, and a fragment of a few
// frames of a sine reads up to its peak (3 dB over its rms) for the tenth of a second the meter
// takes to fall back, so only the middle reading tells a tone's level.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tev_audio.h"

namespace tev::test {

struct Levels {
  double mic = -160;
  double system = -160;
};

struct WatchedLevels {
  Levels loudest;
  Levels middle;  // the middle reading of those above the floor, -160 when none was
};

// Each meter read every 50 ms while `stretch` passed.
inline WatchedLevels watchLevels(std::chrono::milliseconds stretch) {
  std::vector<double> mics, systems;
  const auto end = std::chrono::steady_clock::now() + stretch;
  while (std::chrono::steady_clock::now() < end) {
    double mic = -160, system = -160;
    tev_audio_levels(&mic, &system);
    if (mic > -160) mics.push_back(mic);
    if (system > -160) systems.push_back(system);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto loudest = [](const std::vector<double>& readings) {
    return readings.empty() ? -160.0 : *std::max_element(readings.begin(), readings.end());
  };
  const auto middle = [](std::vector<double> readings) {
    if (readings.empty()) return -160.0;
    const auto at = readings.begin() + static_cast<std::ptrdiff_t>(readings.size() / 2);
    std::nth_element(readings.begin(), at, readings.end());
    return *at;
  };
  return {{loudest(mics), loudest(systems)}, {middle(mics), middle(systems)}};
}

}  // namespace tev::test
