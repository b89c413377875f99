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
// where the previous one ended, so a burst never moves time backwards. Should the first figure
// be stale, what most of the first second's figures say moves the start later, before anything
// of the stream was written.
// The count is then held to the source by what the server delivers, not by what it says: the
// newest frame a delivery holds was captured no later than the delivery, so how far the count
// lags the deliveries, at their quickest in a window longer than any burst, measures how far it
// lags the source. That lag, against its level (the quickest seen while nothing was missing), is
// the count's drift. The server's latency figures are left out of it: a busy PipeWire server's
// wander by tens of milliseconds for seconds at a time, and after it stalled it calls fresh audio
// seconds old, while its deliveries keep their pace. A stream that delivers steadily is judged
// over a quarter of a second; one that pauses between bursts over four of its longest pauses, up
// to 3 s.
//
// The drift has three causes, told apart by how fast it moves:
// - the source's clock runs a little fast or slow against the host's (tens to hundreds of parts
//   per million; never more than 0.2 %): followed by a line that moves at most that fast, and
//   the stamps slewed towards it by at most 0.5 % of each block once it is 5 ms away, so the
//   blocks are stretched or squeezed by a hair and never overlap or leave a hole;
// - audio went missing on its way (a device overran while the server stalled): the drift jumps
//   beyond that line. Once two windows running see it more than 20 ms beyond, the nearer of the
//   two is silence, placed with hindsight where it went missing: before the first of the
//   deliveries since which the count has lagged by that much. The blocks stamped since then move
//   later by as much; the receiver holds its input back long enough to place it there;
// - the deliveries run quicker than the level by more than 20 ms in two windows running: the
//   level was learnt while the server ran behind (a busy server at the start of a stream), and
//   is learnt again there. Nothing moves: the count was on the source's time all along.
// A stream that delivered nothing for longer than 100 ms and then goes on (its player was
// stopped and continued, a server stalled) does not wait for the windows: half a second after
// it went on, what the server held through the pause has come (at once, or in quick pieces as
// a server catching up renders them), and if the count still lags by more than 100 ms and more
// than half the pause at its quickest since, that much is silence where the audio the device
// kept through the pause ends (a device whose buffer overran kept what it captured first and
// lost what came after): after the deliveries that followed each other closely when it went on,
// each run of them holding three times more audio than the time it took, as audio captured
// since comes no quicker than it is captured.
// The clock re-anchors when asked to (after a suspend, when the server threw data away): at the
// pace of the deliveries before, never before the previous block's end, and a gap of up to
// 100 ms becomes silence.
// Not thread-safe: used by the one capture thread of a stream; never allocates.
class SampleClock {
 public:
  // Longer than the longest burst a source is known to deliver (2 s on a large-buffer server).
  static constexpr int64_t kWindowNanos = 3'000'000'000;
  static constexpr int64_t kSteadyWindowNanos = 250'000'000;
  // The deliveries' quickest lag over this long after an anchor is the level drift counts from.
  static constexpr int64_t kSettleNanos = 1'000'000'000;
  static constexpr int64_t kLossNanos = 100'000'000;
  // Missing audio up to this long is silence in place; a longer gap restarts the line of time.
  static constexpr int64_t kLongestSilenceNanos = 5'000'000'000;
  // After a pause in delivery, what the server held through it has come within this long.
  static constexpr int64_t kPauseBacklogNanos = 500'000'000;
  // Deliveries this close follow each other at once: pieces of what the server had.
  static constexpr int64_t kTogetherNanos = 1'000'000;
  // Deliveries remembered to place missing audio with hindsight: more than two of the longest
  // windows of 10 ms blocks.
  static constexpr int kHistory = 1024;
  // Jumps of the drift by less than this are the deliveries' scatter, not missing audio.
  static constexpr int64_t kDeadbandNanos = 20'000'000;
  // The stamps follow the source's clock once it is this far from them.
  static constexpr int64_t kFollowNanos = 5'000'000;
  // The fastest a device's clock is taken to run off the host's.
  static constexpr double kMaxClockRate = 0.002;
  static constexpr double kMaxSlew = 0.005;

  explicit SampleClock(double sampleRate) noexcept;

  // Where a block goes: its first frame at `hostNanos`. Before it, `silenceFrames` frames of
  // silence stand for audio that went missing: they go before the block stamped
  // `silenceHostNanos` (this one, or one stamped earlier), and that block and every one after it
  // move later by as much. With `silenceAtStart` the silence only moves the stream's start: it
  // goes before its first block and nothing went missing.
  struct Placement {
    uint64_t hostNanos = 0;
    int64_t silenceFrames = 0;
    uint64_t silenceHostNanos = 0;
    bool silenceAtStart = false;
  };

  // Places a block of `frames` frames delivered at `nowNanos`, whose first frame was captured
  // `ageNanos` before that, with `queuedAfter` frames already waiting behind it.
  [[nodiscard]] Placement stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                                int64_t queuedAfter = 0) noexcept;

  // The age of a block's first frame when the server gives none: the block and the `queuedAfter`
  // frames waiting behind it were captured before the delivery, oldest first.
  [[nodiscard]] uint64_t ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept;

  void requestReanchor() noexcept { reanchorRequested_ = true; }
  // Anchor moves: the ones asked for and restarts over gaps too long for silence; slewing and
  // silence placed are none.
  [[nodiscard]] int64_t reanchors() const noexcept { return reanchors_; }
  // Frames of silence placed for missing audio, since the clock was made (not those that only
  // moved the start).
  [[nodiscard]] int64_t silenceFrames() const noexcept { return silenceFrames_; }
  // How far the stamps are slewed from the count now: forward (positive) for a source clock
  // that runs slow, back (negative) for one that runs fast.
  [[nodiscard]] int64_t slewNanos() const noexcept { return std::llround(offsetNanos_); }

 private:
  // One call of stamp: where its block went, and how far the count lagged the delivery.
  struct Delivery {
    int64_t startNanos = 0;   // as stamped; moved later with every silence placed before it
    int64_t lagNanos = 0;     // by the uncorrected count at the time
    int64_t placedNanos = 0;  // silence placed before the delivery came
    int64_t figureNanos = 0;  // how far the server's figure put it after the count
    int64_t atNanos = 0;      // when it came
    int64_t lengthNanos = 0;  // of the audio it held
  };

  [[nodiscard]] int64_t duration(int64_t frames) const noexcept;
  // Where the count puts the frame `frames` frames after the anchor, slewing included.
  [[nodiscard]] double counted(int64_t frames) const noexcept;
  void anchor(int64_t startNanos, int64_t nowNanos) noexcept;
  // The count's level is measured afresh over the first second from now.
  void resettle(int64_t nowNanos) noexcept;
  void startWindow(int64_t nowNanos) noexcept;
  void closeWindow(int64_t nowNanos) noexcept;
  // The server's figures over the first second, at their median, against the count: a stale
  // first figure moves the start later.
  void settleStart() noexcept;
  [[nodiscard]] Delivery& delivery(int64_t index) noexcept { return history_[index % kHistory]; }
  // How far the count lagged delivery `index` beyond the level and the line, in today's count.
  [[nodiscard]] double behind(int64_t index) noexcept;
  // Delivery `index` since a pause: once the pause's backlog had time to come, what the count
  // still lags by is silence where what the device kept through the pause ends.
  void judgePause(int64_t index) noexcept;
  // `nanos` of silence go before delivery `index` (the oldest remembered when it is older).
  void placeSilence(int64_t index, double nanos, bool atStart) noexcept;

  double sampleRate_;
  bool anchored_ = false;
  bool reanchorRequested_ = false;
  int64_t anchorNanos_ = 0;
  int64_t framesSinceAnchor_ = 0;
  int64_t reanchors_ = 0;
  int64_t silenceFrames_ = 0;
  // Silence placed since the anchor: where it goes, how much, whether it only moved the start.
  int64_t pendingSilenceFrames_ = 0;
  int64_t pendingSilenceAtNanos_ = 0;
  bool pendingAtStart_ = false;
  int64_t placedNanos_ = 0;  // all silence placed since the anchor
  int64_t lastEndNanos_ = 0;
  int64_t lastDeliveryNanos_ = 0;
  // The correction added to the count, and the one it slews towards.
  double offsetNanos_ = 0;
  double targetNanos_ = 0;
  // The deliveries' quickest lag behind the uncorrected count while nothing was missing.
  bool levelKnown_ = false;
  int64_t levelNanos_ = 0;
  int64_t settledAtNanos_ = 0;  // when the first second's level is final
  bool settled_ = false;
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
  // The deliveries since the anchor, the newest kHistory of them.
  Delivery history_[kHistory];
  int64_t deliveries_ = 0;
  // The first delivery after a pause, judged once what the server held has come; -1: none.
  int64_t pauseDelivery_ = -1;
  int64_t pauseNanos_ = 0;
  int64_t figureScratch_[kHistory];
};

}  // namespace tev::audio
