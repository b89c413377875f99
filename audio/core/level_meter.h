#pragma once

#include <cstdint>

#include "audio/core/unfair_lock.h"

namespace TevAudio {

// The live level of one track: a smoothed linear amplitude updated by every ring write (on the
// real-time thread) and read by the level entry point (any thread). Both sides take only the
// meter's own lock, for a few loads and stores.
//
// A track mixed from several captures (the system track's streams) meters each in a slot of its
// own and reads the level of their sum: uncorrelated sounds add by their power, so two streams
// at one level read 3 dB above either.
class LevelMeter {
 public:
  static constexpr double kFloorDb = -160.0;
  static constexpr double kDecaySeconds = 0.3;
  static constexpr double kStaleSeconds = 0.5;
  static constexpr int kSlots = 16;

  // Real-time thread: folds one block's rms into the smoothed amplitude of `slot` (taken modulo
  // kSlots). `blockSeconds` is the block's duration (frames / rate); `host` the host ticks at
  // which it came (its stamp may still be provisional).
  void update(float rms, double blockSeconds, uint64_t host, int slot = 0) noexcept;
  // Any thread: the level in dBFS at host ticks `now`, -160 for silence, no data or a meter not
  // updated for more than 0.5 s.
  [[nodiscard]] double read(uint64_t now) noexcept;
  // Back to "nothing measured" (each recording start).
  void reset() noexcept;

 private:
  struct Slot {
    float smoothed = 0;
    uint64_t lastUpdateHost = 0;
  };
  UnfairLock lock;
  Slot slots[kSlots];
};

}  // namespace TevAudio
