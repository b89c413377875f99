#pragma once

#include <cmath>
#include <cstdint>

namespace tev::audio {

// Stamps captured blocks with host times counted from samples, so that a source handing over
// its audio in large bursts (a Bluetooth headset, a network source, a server with a large
// buffer) still gives one steady line of time.
//
// The first block after an anchor starts at the server's estimate of when it was captured: the
// moment of delivery less the frame's age as the server reports it. Every later block starts
// where the previous one ended, so a burst never moves time backwards.
//
// Over the stream's first second the count is placed once more, where the earliest of the
// server's figures put it, should the first one be stale.
// The count is then held to the source by what the server delivers, not by what it says: the
// newest frame a delivery holds was captured no later than the delivery, so how far the count
// lags the deliveries, at their quickest in a window longer than any burst, measures how far it
// lags the source. That lag, against its level in the stream's first second, is the count's
// drift. The server's latency figures are left out of it: a busy PipeWire server's wander by tens
// of milliseconds for seconds at a time (and for seconds after it stalled), while its deliveries
// keep their pace. A stream that delivers steadily is judged over a quarter of a second; one
// that pauses between bursts over four of its longest pauses, up to 3 s.
//
// The drift has three causes, told apart by how fast it moves:
// - the source's clock runs a little fast or slow against the host's (tens to hundreds of parts
//   per million; never more than 0.2 %): followed by a line that moves at most that fast, and
//   the stamps slewed towards it by at most 0.5 % of each block once it is 5 ms away, so the
//   blocks are stretched or squeezed by a hair and never overlap or leave a hole;
// - audio went missing on its way (a server that could not keep up): the drift jumps beyond
//   that line. Once two windows running see it more than 20 ms beyond, the nearer of the two
//   becomes counted silence before the next block, so what follows lands at its own time; more
//   than 100 ms moves the count forward over the gap instead;
// - the count ran ahead of the line by more than 20 ms in two windows running (a source that
//   gave back audio it had held): the line moves to it, and the stamps slew back.
// A stream that delivered nothing for longer than 100 ms and then goes on (its player was
// stopped and continued, without a suspend notice) does not wait for the window: when its first
// block back is, by its deliveries and by the server's figures both, more than 100 ms and more
// than half the pause later than the count, the count moves forward to it there, so what the
// player plays on lands at the moment it was played.
// The clock re-anchors when asked to (after an overflow or a suspend, when the server threw data
// away): at the pace of the deliveries before, never before the previous block's end, and a gap
// of up to 100 ms becomes silence.
// Not thread-safe: used by the one capture thread of a stream; never allocates.
class SampleClock {
 public:
  // Longer than the longest burst a source is known to deliver (2 s on a large-buffer server).
  static constexpr int64_t kWindowNanos = 3'000'000'000;
  static constexpr int64_t kSteadyWindowNanos = 250'000'000;
  // The deliveries' quickest lag over this long after an anchor is the level drift counts from.
  static constexpr int64_t kSettleNanos = 1'000'000'000;
  static constexpr int64_t kLossNanos = 100'000'000;
  // Jumps of the drift by less than this are the deliveries' scatter, not missing audio.
  static constexpr int64_t kDeadbandNanos = 20'000'000;
  // The stamps follow the source's clock once it is this far from them.
  static constexpr int64_t kFollowNanos = 5'000'000;
  // The fastest a device's clock is taken to run off the host's.
  static constexpr double kMaxClockRate = 0.002;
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
  // `ageNanos` before that, with `queuedAfter` frames already waiting behind it.
  [[nodiscard]] Placement stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                                int64_t queuedAfter = 0) noexcept;

  // The age of a block's first frame when the server gives none: the block and the `queuedAfter`
  // frames waiting behind it were captured before the delivery, oldest first.
  [[nodiscard]] uint64_t ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept;

  void requestReanchor() noexcept { reanchorRequested_ = true; }
  // Anchor moves: the ones asked for and forward moves over lost frames; slewing is not one.
  [[nodiscard]] int64_t reanchors() const noexcept { return reanchors_; }
  // Frames of silence placed for missing audio, since the clock was made.
  [[nodiscard]] int64_t silenceFrames() const noexcept { return silenceFrames_; }
  // How far the stamps are slewed from the count now: forward (positive) for a source clock
  // that runs slow, back (negative) for one that runs fast.
  [[nodiscard]] int64_t slewNanos() const noexcept { return std::llround(offsetNanos_); }

 private:
  [[nodiscard]] int64_t duration(int64_t frames) const noexcept;
  // Where the count puts the frame `frames` frames after the anchor, slewing included.
  [[nodiscard]] double counted(int64_t frames) const noexcept;
  void anchor(int64_t startNanos, int64_t nowNanos) noexcept;
  // The count's level is measured afresh over the first second from now.
  void resettle(int64_t nowNanos) noexcept;
  void startWindow(int64_t nowNanos) noexcept;
  void closeWindow(int64_t nowNanos) noexcept;
  void placeMissing(double nanos) noexcept;

  double sampleRate_;
  bool anchored_ = false;
  bool reanchorRequested_ = false;
  int64_t anchorNanos_ = 0;
  int64_t framesSinceAnchor_ = 0;
  int64_t reanchors_ = 0;
  int64_t silenceFrames_ = 0;
  int64_t pendingSilenceFrames_ = 0;  // missing audio to place before the next block
  int64_t lastEndNanos_ = 0;
  int64_t lastDeliveryNanos_ = 0;
  // The correction added to the count, and the one it slews towards.
  double offsetNanos_ = 0;
  double targetNanos_ = 0;
  // The deliveries' quickest lag behind the uncorrected count: the level of the first second
  // after the anchor, and in the current window.
  bool levelKnown_ = false;
  int64_t levelNanos_ = 0;
  int64_t settledAtNanos_ = 0;  // when the level is final
  bool settled_ = false;        // the level is final and the count placed by the figures
  // The earliest the figures put a block against the uncorrected count in the first second.
  int64_t settleFigureNanos_ = 0;
  bool settleHasBlocks_ = false;
  int64_t windowStartNanos_ = 0;
  int64_t windowMinLagNanos_ = 0;
  bool windowHasBlocks_ = false;
  // The current window's length, and the longest pause between deliveries seen in it.
  int64_t windowNanos_ = kSteadyWindowNanos;
  int64_t windowLongestPauseNanos_ = 0;
  // The drift a device's clock accounts for: follows the windows' drift at most kMaxClockRate.
  double clockDriftNanos_ = 0;
  int64_t lastCloseNanos_ = 0;
  // The last window's drift beyond that line, when more than the deadband (+1 behind the
  // source, -1 ahead of it, 0 not): the next window on the same side confirms it.
  int pendingSide_ = 0;
  double pendingBeyondNanos_ = 0;
};

}  // namespace tev::audio
