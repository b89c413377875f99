#pragma once

#include <cstdint>

namespace tev::audio {

// Stamps captured blocks with host times counted from samples, so that a source handing over
// its audio in large bursts (a Bluetooth headset, a network source, a server with a large
// buffer) still gives one steady line of time.
//
// Each block comes with an estimate of when its first frame was captured: the moment of delivery
// less the frame's age as the sound server reports it (what still waits in the device and in the
// stream's buffer). The first block after an anchor starts at that estimate; every later block
// starts where the previous one ended, so a burst never moves time backwards.
//
// The estimates then only correct the count, judged over windows longer than any burst by the
// earliest estimate against the count (a late delivery makes an estimate late, never early):
// - when that distance creeps by more than 20 ms (the device's clock runs a little fast or slow
//   against the host's), the stamps are slewed towards it by at most 0.5 % of each block, so a
//   block still starts after the previous one began;
// - when it jumps later by more than 100 ms, frames were lost without notice: the count moves
//   forward at once.
// A stream that delivered nothing for longer than that and then goes on (its player was stopped
// and continued, without a suspend notice) does not wait for the window: when its first block
// back is more than 100 ms and more than half the pause later than the count, the count moves
// forward to it there, so what the player plays on lands at the moment it was played.
// The clock re-anchors when asked to (after an overflow or a suspend, when the server threw data
// away), at the new estimate but never before the previous block's end.
// Not thread-safe: used by the one capture thread of a stream; never allocates.
class SampleClock {
 public:
  // Longer than the longest burst a source is known to deliver (2 s on a large-buffer server).
  static constexpr int64_t kWindowNanos = 3'000'000'000;
  static constexpr int64_t kLossNanos = 100'000'000;
  // Distances that change by less than this are the estimates' scatter, not drift.
  static constexpr int64_t kDeadbandNanos = 20'000'000;
  static constexpr double kMaxSlew = 0.005;

  explicit SampleClock(double sampleRate) noexcept;

  // The host time of the first frame of a block of `frames` frames delivered at `nowNanos`,
  // whose first frame was captured `ageNanos` before that.
  [[nodiscard]] uint64_t stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos) noexcept;

  // The age of a block's first frame when the server gives none: the block and the `queuedAfter`
  // frames waiting behind it were captured before the delivery, oldest first.
  [[nodiscard]] uint64_t ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept;

  void requestReanchor() noexcept { reanchorRequested_ = true; }
  // Anchor moves: the ones asked for and forward moves over lost frames; slewing is not one.
  [[nodiscard]] int64_t reanchors() const noexcept { return reanchors_; }

 private:
  [[nodiscard]] int64_t duration(int64_t frames) const noexcept;
  void anchor(int64_t estimateNanos, int64_t nowNanos) noexcept;
  void closeWindow(int64_t nowNanos) noexcept;

  double sampleRate_;
  bool anchored_ = false;
  bool reanchorRequested_ = false;
  int64_t anchorNanos_ = 0;
  int64_t framesSinceAnchor_ = 0;
  int64_t reanchors_ = 0;
  int64_t lastEndNanos_ = 0;
  int64_t lastDeliveryNanos_ = 0;
  // The correction added to the count, and the one it slews towards.
  double offsetNanos_ = 0;
  double targetNanos_ = 0;
  // Earliest estimate against the uncorrected count in the current window.
  int64_t windowStartNanos_ = 0;
  int64_t windowMinDriftNanos_ = 0;
  bool windowHasBlocks_ = false;
};

}  // namespace tev::audio
