#include "platform/audio/sample_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tev::audio {

namespace {

int64_t toSigned(uint64_t nanos) {
  return static_cast<int64_t>(
      std::min<uint64_t>(nanos, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

// A receiver that holds blocks back this long can still be told that the start moves earlier:
// the first second's figures are known by then.
constexpr int64_t kHoldToMoveBack = 2'000'000'000;
// What is decided is decided this long before the receiver's hold runs out.
constexpr int64_t kHoldMargin = 500'000'000;

int64_t medianOf(const int64_t* values, int count) {
  int64_t copy[SampleClock::kPaceGroups];
  std::copy(values, values + count, copy);
  std::nth_element(copy, copy + count / 2, copy + count);
  return copy[count / 2];
}

}  // namespace

SampleClock::SampleClock(double sampleRate, int64_t holdNanos) noexcept
    : sampleRate_(sampleRate > 0 ? sampleRate : 1), holdNanos_(std::max<int64_t>(holdNanos, 0)) {}

void SampleClock::restart(int64_t holdNanos) noexcept {
  holdNanos_ = std::max<int64_t>(holdNanos, 0);
  anchored_ = false;
  reanchorRequested_ = false;
  reanchors_ = 0;
  silenceFrames_ = 0;
  placedNanos_ = 0;
  lastEndNanos_ = 0;
  lastDeliveryNanos_ = 0;
  offsetNanos_ = 0;
  targetNanos_ = 0;
  levelKnown_ = false;
  levelNanos_ = 0;
  settled_ = false;
  deliveries_ = 0;
  decided_ = 0;
  carryTo_ = 0;
  silenceCount_ = 0;
}

int64_t SampleClock::duration(int64_t frames) const noexcept {
  if (frames <= 0) return 0;
  return static_cast<int64_t>(std::llround(static_cast<double>(frames) * 1e9 / sampleRate_));
}

double SampleClock::counted(int64_t frames) const noexcept {
  return static_cast<double>(anchorNanos_ + duration(frames)) + offsetNanos_;
}

uint64_t SampleClock::ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept {
  return static_cast<uint64_t>(
      duration(std::max<int64_t>(frames, 0) + std::max<int64_t>(queuedAfter, 0)));
}

void SampleClock::anchor(int64_t startNanos, int64_t nowNanos) noexcept {
  if (anchored_) ++reanchors_;
  anchored_ = true;
  reanchorRequested_ = false;
  anchorNanos_ = startNanos;
  framesSinceAnchor_ = 0;
  audioFrames_ = 0;
  offsetNanos_ = 0;
  targetNanos_ = 0;
  clockDriftNanos_ = 0;
  steppedAtNanos_ = -1;
  driftPace_ = 0;
  paceFromNanos_ = -1;
  pendingQuicker_ = false;
  placedNanos_ = 0;
  deliveries_ = 0;
  decided_ = 0;
  carryTo_ = 0;
  groupFirst_ = 0;
  groupGapNanos_ = 0;
  groupLengthNanos_ = 0;
  groups_ = 0;
  run_ = -1;
  queuedBefore_ = 0;
  lastCloseNanos_ = nowNanos;
  windowNanos_ = kSteadyWindowNanos;
  startWindow(nowNanos);
}

void SampleClock::resettle(int64_t nowNanos) noexcept {
  levelKnown_ = false;
  settled_ = false;
  settledAtNanos_ = nowNanos + kSettleNanos;
}

void SampleClock::startWindow(int64_t nowNanos) noexcept {
  windowStartNanos_ = nowNanos;
  windowHasBlocks_ = false;
  windowLongestPauseNanos_ = 0;
}

double SampleClock::missingBy(int64_t index) noexcept {
  const Delivery& d = delivery(index);
  return static_cast<double>(d.lagNanos - levelNanos_ - d.driftNanos);
}

void SampleClock::note(uint64_t beforeNanos, int64_t frames, bool atStart) noexcept {
  if (frames == 0) return;
  if (silenceCount_ == kMaxSilences) {
    // Never seen: more placements in one delivery than a receiver is told of go with the last.
    silences_[kMaxSilences - 1].frames += frames;
    return;
  }
  silences_[silenceCount_++] = Silence{beforeNanos, frames, atStart};
}

void SampleClock::placeBefore(int64_t index, int64_t nanos, bool atStart) noexcept {
  const int64_t frames = std::llround(static_cast<double>(nanos) * sampleRate_ / 1e9);
  if (frames == 0 || deliveries_ == 0) return;
  index = std::clamp<int64_t>(index, oldest(), deliveries_ - 1);
  const int64_t placed = frames > 0 ? duration(frames) : -duration(-frames);
  note(static_cast<uint64_t>(std::max<int64_t>(delivery(index).startNanos, 0)), frames, atStart);
  for (int64_t i = index; i < deliveries_; ++i) delivery(i).startNanos += placed;
  lastEndNanos_ += placed;
  // What the windows saw so far was measured before it.
  windowMinLagNanos_ -= placed;
  if (atStart) {
    // Nothing went missing: the count starts elsewhere, and its lags with it.
    anchorNanos_ += placed;
    levelNanos_ -= placed;
    for (int64_t i = oldest(); i < deliveries_; ++i) delivery(i).lagNanos -= placed;
    return;
  }
  framesSinceAnchor_ += frames;
  placedNanos_ += placed;
  // The step the line waits on is measured from the silence placed.
  steppedNanos_ -= static_cast<double>(placed);
  silenceFrames_ += frames;
}

void SampleClock::settleStart() noexcept {
  int count = 0;
  for (int64_t i = oldest(); i < deliveries_; ++i) {
    if (delivery(i).atNanos >= settledAtNanos_) break;
    figureScratch_[count++] = delivery(i).figureNanos;
  }
  if (count == 0) return;
  std::nth_element(figureScratch_, figureScratch_ + count / 2, figureScratch_ + count);
  const int64_t later = figureScratch_[count / 2];
  // Earlier only while the receiver still holds the first block: what is written cannot move
  // back. Otherwise the level takes it.
  if (later > kDeadbandNanos || (later < -kDeadbandNanos && holdNanos_ >= kHoldToMoveBack)) {
    placeBefore(oldest(), later, true);
  }
}

void SampleClock::closeWindow(int64_t nowNanos) noexcept {
  if (!settled_ && levelKnown_ && nowNanos >= settledAtNanos_) {
    settled_ = true;
    settleStart();  // moves the count, and what this window saw with it
  }
  const int64_t quickest = windowMinLagNanos_;
  // A stream that hands over audio in bursts is judged over several of its pauses, so that each
  // window holds the end of a burst, whose newest frame is fresh.
  windowNanos_ = std::clamp(4 * windowLongestPauseNanos_, kSteadyWindowNanos, kWindowNanos);
  startWindow(nowNanos);
  const double sinceClose = static_cast<double>(nowNanos - lastCloseNanos_);
  lastCloseNanos_ = nowNanos;
  if (!levelKnown_ || nowNanos < settledAtNanos_) {
    levelNanos_ = levelKnown_ ? std::min(levelNanos_, quickest) : quickest;
    levelKnown_ = true;
    return;
  }
  const auto drift = static_cast<double>(quickest - levelNanos_);
  const double beyond = drift - clockDriftNanos_;
  const auto deadband = static_cast<double>(kDeadbandNanos);
  if (beyond < -deadband) {
    // Quicker than the level allows in two windows running: it was learnt while the server ran
    // behind. The count was right; the level is learnt again, by the nearer of the two.
    if (pendingQuicker_) {
      levelNanos_ += std::llround(std::max(beyond, pendingQuickerNanos_));
      pendingQuicker_ = false;
    } else {
      pendingQuicker_ = true;
      pendingQuickerNanos_ = beyond;
    }
  } else {
    pendingQuicker_ = false;
    // A device's clock moves the quickest lag a hair a window, so the line keeps within the
    // windows' scatter of it and what a clock drifts in one. A step beyond that came faster than
    // any clock drifts: missing audio or lateness, which the held deliveries decide. Meanwhile
    // the line goes on at the pace the clock drifted before; once they have decided, it follows
    // what is left (no loss), no faster than a clock drifts.
    const double reach = kMaxClockRate * sinceClose;
    const double band = static_cast<double>(kScatterNanos) + reach;
    if (std::fabs(beyond) <= band) {
      steppedAtNanos_ = -1;
    } else if (steppedAtNanos_ < 0 || beyond * steppedNanos_ < 0 ||
               std::fabs(beyond) > std::fabs(steppedNanos_) + band) {
      // A new step, judged afresh; what the held deliveries placed of one is no new step.
      steppedAtNanos_ = nowNanos;
      steppedNanos_ = beyond;
    }
    if (steppedAtNanos_ < 0 || nowNanos - steppedAtNanos_ >= holdNanos_) {
      clockDriftNanos_ += std::clamp(beyond, -reach, reach);
      // The pace over a span long enough that the windows' scatter says little of it.
      if (paceFromNanos_ < 0) {
        paceFromNanos_ = nowNanos;
        paceFromDriftNanos_ = clockDriftNanos_;
      } else if (nowNanos - paceFromNanos_ >= kDriftPaceNanos) {
        driftPace_ = std::clamp((clockDriftNanos_ - paceFromDriftNanos_) /
                                    static_cast<double>(nowNanos - paceFromNanos_),
                                -kMaxClockRate, kMaxClockRate);
        paceFromNanos_ = nowNanos;
        paceFromDriftNanos_ = clockDriftNanos_;
      }
    } else {
      clockDriftNanos_ += driftPace_ * sinceClose;
    }
  }
  if (std::fabs(clockDriftNanos_ - targetNanos_) > static_cast<double>(kFollowNanos)) {
    targetNanos_ = clockDriftNanos_;
  }
}

int64_t SampleClock::usualGap() noexcept {
  return medianOf(groupGaps_, static_cast<int>(std::min<int64_t>(groups_, kPaceGroups)));
}

int64_t SampleClock::usualLength() noexcept {
  return medianOf(groupLengths_, static_cast<int>(std::min<int64_t>(groups_, kPaceGroups)));
}

void SampleClock::closeGroup() noexcept {
  if (groupFirst_ >= deliveries_) return;
  const int64_t last = deliveries_ - 1;
  if (groupFirst_ > 0) {
    const int64_t usual = groups_ > 0 ? usualGap() : 0;
    // A return after a pause longer than the source's own; what comes after it quicker than it
    // could have been captured (more audio than the time since the deliveries before) is more
    // of what the device kept.
    const bool returns =
        groups_ >= 4 && groupGapNanos_ > usual + std::max(kDeadbandNanos, usual / 2);
    // A return after a pause that holds more than the pause lost nothing in it: the server
    // stood still again while handing over what the device kept, and what it hands over now is
    // the rest of that with what was captured since the last hand-over.
    const bool runGoesOn = returns && run_ >= oldest() && delivery(run_).backlog &&
                           groupLengthNanos_ > groupGapNanos_ + kDeadbandNanos;
    if (runGoesOn) {
      runLengthNanos_ += groupLengthNanos_;
    } else if (returns) {
      run_ = groupFirst_;
      runLengthNanos_ = groupLengthNanos_;
      runUsualNanos_ = usualLength();
    } else if (run_ >= 0 &&
               groupLengthNanos_ > groupGapNanos_ + std::max(kTogetherNanos, usual / 4) &&
               groupLengthNanos_ > runUsualNanos_ + std::max(kTogetherNanos, usual / 4)) {
      // A server catching up reads on in more than the device's usual piece. One usual piece
      // soon after the run is the device's next: a stream that got the run late gets it sooner
      // than its length, yet it was captured after the server went on reading the device.
      runLengthNanos_ += groupLengthNanos_;
    } else {
      run_ = -1;
    }
    if (run_ >= oldest()) {
      // No more than about one usual delivery cannot be told from fresh audio: it is taken as
      // fresh (a device keeps more than one delivery's worth when its reader stalls). So are
      // the deliveries at the run's end that hold no more audio than could have been captured
      // while the run was being handed over: a server catching up reads on into fresh audio.
      const bool kept = runLengthNanos_ - runUsualNanos_ > kDeadbandNanos;
      const int64_t handingOver = delivery(last).atNanos - delivery(run_).atNanos;
      int64_t fresh = 0;
      for (int64_t i = last; i >= run_; --i) {
        fresh += delivery(i).lengthNanos;
        delivery(i).kept = kept && fresh > handingOver;
        delivery(i).backlog = kept;
        delivery(i).run = run_;
      }
    }
    groupGaps_[groups_ % kPaceGroups] = groupGapNanos_;
    groupLengths_[groups_ % kPaceGroups] = groupLengthNanos_;
    ++groups_;
  }
  groupFirst_ = deliveries_;
}

void SampleClock::decide(int64_t until, bool ending) noexcept {
  until = std::min(until, deliveries_);
  decided_ = std::max(decided_, oldest());
  if (until <= decided_) return;
  if (!levelKnown_) {
    decided_ = until;  // nothing to judge them by
    return;
  }
  // The least each delivery's lag says went missing from it on: lateness that passed shows in a
  // later delivery that lags less.
  double least = std::numeric_limits<double>::infinity();
  for (int64_t k = deliveries_ - 1; k >= decided_; --k) {
    least = std::min(least, missingBy(k));
    leastAfter_[k % kHistory] = least;
  }
  for (int64_t i = decided_; i < until; ++i) {
    if (i < carryTo_) continue;
    double least = leastAfter_[i % kHistory];
    if (delivery(i).kept) {
      // What a device kept through one stall, handed over at once after what it kept through
      // the stall before: what went missing after the earlier audio goes between the two.
      const bool afterOtherBacklog =
          i > oldest() && delivery(i - 1).kept && delivery(i - 1).run != delivery(i).run;
      if (!afterOtherBacklog) continue;
      least = std::min(least, missingBy(i - 1));
    }
    // The line moves once a window: the deliveries meanwhile lag it by what a clock drifts in one.
    const double more = least - static_cast<double>(placedNanos_);
    if (more <=
        static_cast<double>(kStepNanos) + kMaxClockRate * static_cast<double>(windowNanos_)) {
      continue;
    }
    // Where the stream ends, its last deliveries have too few after them to show that a step
    // within the scatter persists: it is taken for their lateness.
    if (ending && more <= static_cast<double>(kDeadbandNanos) &&
        delivery(deliveries_ - 1).atNanos - delivery(i).atNanos < kSteadyWindowNanos) {
      continue;
    }
    // A step shown by the last deliveries before a longer pause in delivery, after which the lag
    // steps on, goes with that pause: a server slowing into a stall hands its last pieces over
    // late, which is no loss of their own. A step shown by a return's backlog is that return's.
    const int64_t further = delivery(i).backlog || delivery(i).kept ? i : furtherStep(i, more);
    if (further > i) {
      carryTo_ = further;
      continue;
    }
    placeBefore(i, std::llround(more), false);
  }
  decided_ = until;
}

int64_t SampleClock::furtherStep(int64_t index, double step) noexcept {
  for (int64_t k = index + 1; k < deliveries_; ++k) {
    const Delivery& next = delivery(k);
    if (next.gapNanos <= kTogetherNanos) continue;  // the same group of deliveries
    // The next group comes back after a pause longer than the step, and the lag steps on there.
    const double further = leastAfter_[k % kHistory] - leastAfter_[index % kHistory];
    return further > static_cast<double>(kDeadbandNanos) &&
                   static_cast<double>(next.gapNanos) > step
               ? k
               : index;
  }
  return index;
}

void SampleClock::finish() noexcept {
  silenceCount_ = 0;
  if (!anchored_) return;
  closeGroup();
  decide(deliveries_, true);
}

SampleClock::Placement SampleClock::stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                                          int64_t queuedAfter) noexcept {
  silenceCount_ = 0;
  frames = std::max<int64_t>(frames, 0);
  queuedAfter = std::max<int64_t>(queuedAfter, 0);
  const int64_t now = toSigned(nowNanos);
  // What the block and the frames behind it hold was captured before now, whatever the figure
  // says (a lagging pipewire-pulse reports 0).
  const int64_t queued = duration(frames + queuedAfter);
  const int64_t age = std::min(std::max(toSigned(ageNanos), queued), now);
  const int64_t estimate = now - age;
  int64_t gap = 0;
  if (!anchored_) {
    anchor(estimate, now);
    resettle(now);
  } else if (reanchorRequested_) {
    // Everything before is decided with what is known: the line starts again.
    closeGroup();
    decide(deliveries_, true);
    const int64_t previousEnd = lastEndNanos_;
    // The server threw audio away: the block goes where the deliveries before put it, or where
    // the server's figure does while they are not yet known. Never before the previous end.
    const bool byDeliveries = settled_;
    const int64_t delivered = now - queued - levelNanos_;
    anchor(std::max(byDeliveries ? delivered : estimate, previousEnd), now);
    if (!byDeliveries) resettle(now);
    // A short stretch the server threw away is silence from where the audio before it ended,
    // as any other missing audio; a longer one is left to the track writer as a gap.
    if (anchorNanos_ > previousEnd && anchorNanos_ - previousEnd <= kLossNanos) {
      const int64_t missing =
          std::llround(static_cast<double>(anchorNanos_ - previousEnd) * sampleRate_ / 1e9);
      anchorNanos_ = previousEnd;
      note(static_cast<uint64_t>(std::max<int64_t>(previousEnd, 0)), missing, false);
      framesSinceAnchor_ = missing;
      placedNanos_ = duration(missing);
      silenceFrames_ += missing;
    }
  } else {
    gap = now - lastDeliveryNanos_;
  }
  lastDeliveryNanos_ = now;

  // Deliveries that come together (pieces of one read, or a backlog rendered in quick pieces)
  // are one group.
  const int64_t index = deliveries_;
  if (index > 0 && queuedBefore_ == 0 && gap > kTogetherNanos) {
    closeGroup();
    groupGapNanos_ = gap;
    groupLengthNanos_ = 0;
  }
  queuedBefore_ = queuedAfter;
  if (deliveries_ - decided_ >= kHistory - 1) decide(decided_ + 1);

  // This delivery, remembered: where it goes as things stand, and how far the count lags it.
  const int64_t countStart = anchorNanos_ + duration(framesSinceAnchor_);
  const int64_t lag = now - (anchorNanos_ + duration(audioFrames_ + frames + queuedAfter));
  ++deliveries_;
  Delivery& mine = delivery(index);
  mine = Delivery{};
  mine.startNanos = static_cast<int64_t>(std::llround(std::max(counted(framesSinceAnchor_), 0.0)));
  mine.lagNanos = lag;
  mine.driftNanos = std::llround(clockDriftNanos_);
  mine.figureNanos = estimate - countStart;
  mine.atNanos = now;
  mine.gapNanos = gap;
  mine.lengthNanos = duration(frames);
  mine.audioEndNanos = duration(audioFrames_ + frames);
  groupLengthNanos_ += mine.lengthNanos;
  windowLongestPauseNanos_ = std::max(windowLongestPauseNanos_, gap);

  if (!windowHasBlocks_ || lag - placedNanos_ < windowMinLagNanos_) {
    windowMinLagNanos_ = lag - placedNanos_;
  }
  windowHasBlocks_ = true;
  if (now - windowStartNanos_ >= windowNanos_) closeWindow(now);

  // Decided once the receiver's hold has nearly run out for them, in audio that came after them
  // or in time.
  const int64_t horizon = holdNanos_ - std::min(holdNanos_ / 3, kHoldMargin);
  int64_t until = decided_;
  while (until < deliveries_ && (now - delivery(until).atNanos >= horizon ||
                                 mine.audioEndNanos - delivery(until).audioEndNanos >= horizon)) {
    ++until;
  }
  decide(until);

  const double start = std::max(counted(framesSinceAnchor_), 0.0);
  framesSinceAnchor_ += frames;
  audioFrames_ += frames;
  const int64_t blockNanos = duration(frames);
  // Each block moves the correction by a small share of its own length: the next block starts
  // a hair after this one ends (or before it ends, never before it began), and the track writer
  // stretches or squeezes the audio by as much.
  const double step = kMaxSlew * static_cast<double>(blockNanos);
  offsetNanos_ += std::clamp(targetNanos_ - offsetNanos_, -step, step);
  lastEndNanos_ = static_cast<int64_t>(std::llround(start)) + blockNanos;
  mine.startNanos = static_cast<int64_t>(std::llround(start));
  Placement placement;
  placement.hostNanos = static_cast<uint64_t>(std::llround(start));
  return placement;
}

}  // namespace tev::audio
