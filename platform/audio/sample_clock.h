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
// where the previous one ended, so a burst never moves time backwards. What most of the first
// second's figures say moves the start later (a stale first figure) or, for a receiver that
// holds its blocks back long enough, earlier (a first figure too young), before anything of the
// stream was written.
//
// The count is then held to the source by what the server delivers, not by what it says: the
// newest frame a delivery holds was captured no later than the delivery. How far the count lags
// a delivery, against the level (the quickest lag while nothing was missing), is how much audio
// went missing before it at most: lateness adds to the lag for a while, loss for good. The
// server's latency figures are left out of it: a busy PipeWire server's wander by tens of
// milliseconds for seconds at a time, and after it stalled it calls fresh audio seconds old.
//
// One rule places missing audio, decided once for each delivery from the deliveries before and
// after it, as late as the receiver's hold allows (`holdNanos`, the audio or the time it keeps
// blocks back before it writes them):
// - the silence before a delivery is what the count lags by at the least from it on: a step
//   that persists is a loss, placed before the first delivery it shows in; lateness that passes
//   is none, however long it lasted within the hold;
// - a delivery that comes back after a pause in delivery longer than the source's own, together
//   with what comes quicker than it could have been captured right after it, holds what the
//   device kept through the pause: audio captured at the pause's start, before what it lost (a
//   device whose buffer overran keeps what came first). The silence goes after it. A return
//   holding no more than about one of the source's usual deliveries cannot be told from fresh
//   audio after a pause that lost it all, and is taken as fresh: the silence goes before it.
//   So is one usual delivery soon after a return: the device's next piece, which a stream that
//   got the return a little late gets sooner than its own length after it. A return that reaches
//   the stream more than one piece late carries fresh pieces inside its own burst, which cannot
//   be told from what the device kept: as much of the run's end as the run took to come is taken
//   for fresh.
//   A return that holds more than the pause before it, while such a return is being handed
//   over, goes on with it (the server stood still again midway): what was captured since the
//   first hand-over is fresh. A return that comes at once after another one's kept audio has
//   what went missing after that audio before it;
// - a step shown by the last group of deliveries before a pause longer than the step, after
//   which the lag steps on, goes with that pause: a server slowing into a stall hands its last
//   pieces over late, and no device loses audio over a wait that short. A step shown by a
//   return's backlog is that return's own and stays with it;
// - a step of up to 3 ms (and what a clock drifts in a window) is the deliveries' scatter and
//   moves nothing; a larger one that persists through the held deliveries is a loss, however far
//   within the deadband (20 ms) the deliveries scatter otherwise: a busy server misses a quantum
//   (5 to 16 ms) and goes on.
//   Where the stream ends, a step within the deadband shown only by its last quarter second of
//   deliveries is their lateness: nothing after them shows it persists.
// Slower changes of the lag are the source's clock running a little fast or slow against the
// host's (tens to hundreds of parts per million; never more than 0.2 %): followed by a line that
// moves at most that fast while the windows' quickest lag keeps within 2 ms (and what a clock
// drifts in a window) of it. A step beyond that came faster than any clock drifts: while the held
// deliveries judge it, the line goes on at the pace it kept over the last 10 s, then follows what
// is left (no loss) no faster than a clock drifts. The stamps are slewed towards the line by at
// most 0.5 % of each block once it is 5 ms away, so the blocks are stretched or squeezed by a hair
// and never overlap or leave a hole. Deliveries quicker than the level by more than the deadband
// in two windows running show the level was learnt while the server ran behind (a busy server at
// the start of a stream): it is learnt again, and nothing moves.
// The clock re-anchors when asked to (after a suspend, when the server threw data away): at the
// pace of the deliveries before, never before the previous block's end, and a gap of up to 100 ms
// becomes silence.
// Not thread-safe: used by the one capture thread of a stream; never allocates.
class SampleClock {
 public:
  static constexpr int64_t kWindowNanos = 3'000'000'000;
  static constexpr int64_t kSteadyWindowNanos = 250'000'000;
  // The deliveries' quickest lag over this long after an anchor is the level drift counts from.
  static constexpr int64_t kSettleNanos = 1'000'000'000;
  static constexpr int64_t kLossNanos = 100'000'000;
  // Deliveries this close follow each other at once: pieces of what the server had.
  static constexpr int64_t kTogetherNanos = 1'000'000;
  // Deliveries remembered: more than the longest hold of 2.5 ms blocks.
  static constexpr int kHistory = 2048;
  // Jumps of the lag by less than this are the deliveries' scatter, not missing audio.
  static constexpr int64_t kDeadbandNanos = 20'000'000;
  // The stamps follow the source's clock once it is this far from them.
  static constexpr int64_t kFollowNanos = 5'000'000;
  // The device clock's pace is taken over this long.
  static constexpr int64_t kDriftPaceNanos = 10'000'000'000;
  // A window's quickest lag scatters this much about the device clock's line.
  static constexpr int64_t kScatterNanos = 2'000'000;
  // Steps of the lag larger than this that persist through the held deliveries are losses.
  static constexpr int64_t kStepNanos = 3'000'000;
  // The fastest a device's clock is taken to run off the host's.
  static constexpr double kMaxClockRate = 0.002;
  static constexpr double kMaxSlew = 0.005;
  // Groups of deliveries over which the source's usual pace is taken.
  static constexpr int kPaceGroups = 16;
  // Silence placements one delivery can bring.
  static constexpr int kMaxSilences = 16;

  // `holdNanos`: how long the receiver holds blocks back before they are final, in audio after
  // them or in time, whichever comes first; 0 for one that takes them at once.
  explicit SampleClock(double sampleRate, int64_t holdNanos = 0) noexcept;
  SampleClock(const SampleClock&) = delete;
  SampleClock& operator=(const SampleClock&) = delete;
  // A new stream at the same rate, as a new clock would take it (without a copy of its history).
  void restart(int64_t holdNanos) noexcept;

  // Where a block goes: its first frame at `hostNanos`.
  struct Placement {
    uint64_t hostNanos = 0;
  };
  // Silence decided by the last call of stamp or finish: `frames` frames go before the block
  // stamped `beforeNanos` (as stamped until now), and that block and every later one move later
  // by as much (earlier, for negative frames). With `atStart` nothing went missing: only the
  // stream's start moves.
  struct Silence {
    uint64_t beforeNanos = 0;
    int64_t frames = 0;
    bool atStart = false;
  };

  // Places a block of `frames` frames delivered at `nowNanos`, whose first frame was captured
  // `ageNanos` before that, with `queuedAfter` frames already waiting behind it.
  [[nodiscard]] Placement stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                                int64_t queuedAfter = 0) noexcept;
  // The stream ends: every delivery not yet decided is decided with what is known.
  void finish() noexcept;

  [[nodiscard]] int silences() const noexcept { return silenceCount_; }
  [[nodiscard]] const Silence& silence(int index) const noexcept { return silences_[index]; }

  // The age of a block's first frame when the server gives none: the block and the `queuedAfter`
  // frames waiting behind it were captured before the delivery, oldest first.
  [[nodiscard]] uint64_t ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept;

  void requestReanchor() noexcept { reanchorRequested_ = true; }
  // Anchor moves asked for; slewing and silence placed are none.
  [[nodiscard]] int64_t reanchors() const noexcept { return reanchors_; }
  // Frames of silence placed for missing audio, since the clock was made (not those that only
  // moved the start).
  [[nodiscard]] int64_t silenceFrames() const noexcept { return silenceFrames_; }
  // How far the stamps are slewed from the count now: forward (positive) for a source clock
  // that runs slow, back (negative) for one that runs fast.
  [[nodiscard]] int64_t slewNanos() const noexcept { return std::llround(offsetNanos_); }

 private:
  // One call of stamp.
  struct Delivery {
    int64_t startNanos = 0;     // as stamped; moved with every silence placed before it
    int64_t lagNanos = 0;       // when it came, past the audio count through what was queued
    int64_t driftNanos = 0;     // the device clock's line then
    int64_t figureNanos = 0;    // how far the server's figure put it after the count
    int64_t atNanos = 0;        // when it came
    int64_t gapNanos = 0;       // since the delivery before
    int64_t lengthNanos = 0;    // of the audio it held
    int64_t audioEndNanos = 0;  // all audio delivered since the anchor, through this one
    // Part of what the device kept through a pause in delivery: no silence goes before it.
    bool kept = false;
    // Handed over in a return that held kept audio; `run` is the return's first delivery.
    bool backlog = false;
    int64_t run = -1;
  };

  [[nodiscard]] int64_t duration(int64_t frames) const noexcept;
  // Where the count puts the frame `frames` frames after the anchor, slewing included.
  [[nodiscard]] double counted(int64_t frames) const noexcept;
  void anchor(int64_t startNanos, int64_t nowNanos) noexcept;
  // The count's level is measured afresh over the first second from now.
  void resettle(int64_t nowNanos) noexcept;
  void startWindow(int64_t nowNanos) noexcept;
  void closeWindow(int64_t nowNanos) noexcept;
  // The server's figures over the first second, at their median, against the count.
  void settleStart() noexcept;
  [[nodiscard]] Delivery& delivery(int64_t index) noexcept { return history_[index % kHistory]; }
  [[nodiscard]] int64_t oldest() const noexcept {
    return deliveries_ > kHistory ? deliveries_ - kHistory : 0;
  }
  // Audio that went missing before delivery `index` at most, by its lag.
  [[nodiscard]] double missingBy(int64_t index) noexcept;
  // The group of deliveries that came together is complete: the source's pace, and whether it
  // returns after a pause or goes on with what it kept through one.
  void closeGroup() noexcept;
  [[nodiscard]] int64_t usualGap() noexcept;
  [[nodiscard]] int64_t usualLength() noexcept;
  // Decides the deliveries before `until` not yet decided; `ending`: the stream ends there.
  void decide(int64_t until, bool ending = false) noexcept;
  // The first delivery of the group after `index`'s, when it comes after a pause longer than
  // `step` and the least lag steps on there by more than the deadband; `index` otherwise.
  [[nodiscard]] int64_t furtherStep(int64_t index, double step) noexcept;
  // `nanos` of silence go before delivery `index`; with `atStart` the start moves instead.
  void placeBefore(int64_t index, int64_t nanos, bool atStart) noexcept;
  void note(uint64_t beforeNanos, int64_t frames, bool atStart) noexcept;

  double sampleRate_;
  int64_t holdNanos_;
  bool anchored_ = false;
  bool reanchorRequested_ = false;
  int64_t anchorNanos_ = 0;
  int64_t framesSinceAnchor_ = 0;  // audio and the silence placed in it
  int64_t audioFrames_ = 0;        // audio alone
  int64_t reanchors_ = 0;
  int64_t silenceFrames_ = 0;
  int64_t placedNanos_ = 0;  // silence placed for missing audio since the anchor
  int64_t lastEndNanos_ = 0;
  int64_t lastDeliveryNanos_ = 0;
  int64_t queuedBefore_ = 0;  // frames the previous delivery had waiting behind it
  // The correction added to the count, and the one it slews towards.
  double offsetNanos_ = 0;
  double targetNanos_ = 0;
  // The deliveries' quickest lag behind the audio count while nothing was missing.
  bool levelKnown_ = false;
  int64_t levelNanos_ = 0;
  int64_t settledAtNanos_ = 0;  // when the first second's level is final
  bool settled_ = false;
  int64_t windowStartNanos_ = 0;
  int64_t windowMinLagNanos_ = 0;
  bool windowHasBlocks_ = false;
  int64_t windowNanos_ = kSteadyWindowNanos;
  int64_t windowLongestPauseNanos_ = 0;
  // The drift a device's clock accounts for: follows the windows' drift at most kMaxClockRate.
  double clockDriftNanos_ = 0;
  int64_t lastCloseNanos_ = 0;
  // When the quickest lag stepped beyond the scatter from the line; -1 while it keeps within.
  int64_t steppedAtNanos_ = -1;
  double steppedNanos_ = 0;
  // How fast the line moved over the last kDriftPaceNanos it followed the deliveries, from the
  // line where that span began.
  double driftPace_ = 0;
  int64_t paceFromNanos_ = -1;
  double paceFromDriftNanos_ = 0;
  // The last window's lag quicker than the level by more than the deadband, to be confirmed by
  // the next.
  bool pendingQuicker_ = false;
  double pendingQuickerNanos_ = 0;
  // The deliveries since the anchor, the newest kHistory of them; those from `decided_` on wait
  // for their judgement.
  Delivery history_[kHistory];
  int64_t deliveries_ = 0;
  int64_t decided_ = 0;
  // Deliveries before this one place nothing: their step goes with the one this one shows.
  int64_t carryTo_ = 0;
  double leastAfter_[kHistory];
  // The group of deliveries that came together being gathered, and the source's pace.
  int64_t groupFirst_ = 0;
  int64_t groupGapNanos_ = 0;
  int64_t groupLengthNanos_ = 0;
  int64_t groupGaps_[kPaceGroups] = {};
  int64_t groupLengths_[kPaceGroups] = {};
  int64_t groups_ = 0;
  // The return after a pause whose backlog may still be coming, and what it brought so far.
  int64_t run_ = -1;
  int64_t runLengthNanos_ = 0;
  int64_t runUsualNanos_ = 0;
  Silence silences_[kMaxSilences];
  int silenceCount_ = 0;
  int64_t figureScratch_[kHistory];
};

}  // namespace tev::audio
