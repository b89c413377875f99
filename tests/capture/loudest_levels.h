// The live meters are a smoothed level that reads -160 once no audio arrived for half a second, so
// one reading after a sleep can land in a gap a busy machine left. Tests watch them over a stretch
// instead and judge the loudest reading of each.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "tev_audio.h"

namespace tev::test {

struct Levels {
  double mic = -160;
  double system = -160;
};

// The loudest level each meter showed while `stretch` passed, read every 50 ms.
inline Levels loudestLevels(std::chrono::milliseconds stretch) {
  Levels loudest;
  const auto end = std::chrono::steady_clock::now() + stretch;
  while (std::chrono::steady_clock::now() < end) {
    double mic = -160, system = -160;
    tev_audio_levels(&mic, &system);
    loudest.mic = std::max(loudest.mic, mic);
    loudest.system = std::max(loudest.system, system);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return loudest;
}

}  // namespace tev::test
