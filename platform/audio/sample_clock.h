#pragma once

#include <cmath>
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
// earliest estimate against the count (a late delivery makes an estimate late, never early). A
// stream that delivers steadily is judged over a quarter of a second; one that pauses between
// bursts over four of its longest pauses, up to 3 s. A busy server's figures can still be late
// for a whole window, so a distance counts only once two windows running see it, and then by the
// smaller of the two; a correction that overshot would have to be taken back, and every step
// back overlaps the audio before it:
// - when the count falls behind by more than 20 ms, audio went missing on its way (a server that
//   could not keep up drops some, or the source runs slow): the shortfall becomes counted silence
//   before the next block, so what follows lands at its own time and the gap stays within half a
//   second of where it was;
// - when it runs ahead by more than 20 ms (the device's clock runs a little fast against the
//   host's), the stamps are slewed back by at most 0.5 % of each block, so a block still starts
//   after the previous one began;
// - when it falls behind by more than 100 ms, the count moves forward over the gap.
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
  static constexpr int64_t kSteadyWindowNanos = 250'000'000;
  static constexpr int64_t kLossNanos = 100'000'000;
  // Distances that change by less than this are the estimates' scatter, not drift.
  static constexpr int64_t kDeadbandNanos = 20'000'000;
  static constexpr double kMaxSlew = 0.005;

  explicit SampleClock(double sampleRate) noexcept;

  // Where a block goes: its first frame at `hostNanos`, right after `silenceFrames` frames of
  // silence that stand for audio that went missing before it (starting at `silenceHostNanos`).
  struct Placement {
    uint64_t hostNanos = 0;
    int64_t silenceFrames = 0;
    uint64_t silenceHostNanos = 0;
  };

  // Places a block of `frames` frames delivered at `nowNanos`, whose first frame was captured
  // `ageNanos` before that.
  [[nodiscard]] Placement stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos) noexcept;

  // The age of a block's first frame when the server gives none: the block and the `queuedAfter`
  // frames waiting behind it were captured before the delivery, oldest first.
  [[nodiscard]] uint64_t ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept;

  void requestReanchor() noexcept { reanchorRequested_ = true; }
  // Anchor moves: the ones asked for and forward moves over lost frames; slewing is not one.
  [[nodiscard]] int64_t reanchors() const noexcept { return reanchors_; }
  // Frames of silence placed for missing audio, since the clock was made.
  [[nodiscard]] int64_t silenceFrames() const noexcept { return silenceFrames_; }
  // How far the stamps are slewed back from the count now (0 or negative).
  [[nodiscard]] int64_t slewNanos() const noexcept { return std::llround(offsetNanos_); }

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
  int64_t silenceFrames_ = 0;
  int64_t lastEndNanos_ = 0;
  int64_t lastDeliveryNanos_ = 0;
  // The correction added to the count, and the one it slews towards.
  double offsetNanos_ = 0;
  double targetNanos_ = 0;
  // Earliest estimate against the uncorrected count in the current window.
  int64_t windowStartNanos_ = 0;
  int64_t windowMinDriftNanos_ = 0;
  bool windowHasBlocks_ = false;
  // The current window's length, and the longest pause between deliveries seen in it.
  int64_t windowNanos_ = kSteadyWindowNanos;
  int64_t windowLongestPauseNanos_ = 0;
  // The last window's earliest distance, when it was beyond the deadband (+1 behind the source,
  // -1 ahead of it, 0 not): the next window on the same side confirms it.
  int pendingSide_ = 0;
  int64_t pendingDriftNanos_ = 0;
};

}  // namespace tev::audio
