#pragma once

#include <cstdint>

namespace tev::audio {

// Stamps captured blocks with host times counted from samples. The first block after an anchor
// is placed so that its last frame ends at the moment it was delivered; later blocks continue
// the count, so bursty delivery (several fragments at once, then none) never moves time
// backwards. The clock re-anchors:
// - when asked to (after an overflow or a suspend, when the server threw data away);
// - forwards, when every block of a whole second arrived later than the count says by more than
//   the tolerance: frames were lost without notice. It moves by the smallest lag of that second,
//   so a late burst alone never moves it and the move never puts blocks in the future;
// - backwards, when a block would end in the future by more than the tolerance (the device's
//   clock runs faster than the host's): such a lead builds up slowly, so each step back is just
//   over the tolerance.
// Not thread-safe: used by the one capture thread of a stream.
class SampleClock {
 public:
  static constexpr uint64_t kDefaultToleranceNanos = 50'000'000;
  static constexpr uint64_t kLagWindowNanos = 1'000'000'000;

  explicit SampleClock(double sampleRate,
                       uint64_t toleranceNanos = kDefaultToleranceNanos) noexcept;

  // The host time of the first frame of a block of `frames` frames delivered at `nowNanos`, when
  // `queuedAfter` more frames captured after it are already waiting (a burst is read oldest
  // first: its first block is older than the moment of delivery).
  [[nodiscard]] uint64_t stamp(int64_t frames, uint64_t nowNanos, int64_t queuedAfter = 0) noexcept;

  void requestReanchor() noexcept { reanchorRequested_ = true; }
  [[nodiscard]] int64_t reanchors() const noexcept { return reanchors_; }

 private:
  [[nodiscard]] uint64_t duration(int64_t frames) const noexcept;

  double sampleRate_;
  uint64_t toleranceNanos_;
  bool anchored_ = false;
  bool reanchorRequested_ = false;
  uint64_t anchorNanos_ = 0;
  int64_t framesSinceAnchor_ = 0;
  int64_t reanchors_ = 0;
  uint64_t windowStartNanos_ = 0;
  int64_t windowMinLagNanos_ = 0;
};

}  // namespace tev::audio
