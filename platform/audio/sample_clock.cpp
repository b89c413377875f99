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

}  // namespace

SampleClock::SampleClock(double sampleRate) noexcept
    : sampleRate_(sampleRate > 0 ? sampleRate : 1) {}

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
  offsetNanos_ = 0;
  targetNanos_ = 0;
  clockDriftNanos_ = 0;
  pendingSide_ = 0;
  pendingSilenceFrames_ = 0;
  placedNanos_ = 0;
  deliveries_ = 0;
  pauseDelivery_ = -1;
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

double SampleClock::behind(int64_t index) noexcept {
  const Delivery& d = delivery(index);
  return static_cast<double>(d.lagNanos - (placedNanos_ - d.placedNanos) - levelNanos_) -
         clockDriftNanos_;
}

void SampleClock::placeSilence(int64_t index, double nanos, bool atStart) noexcept {
  const int64_t frames = std::llround(nanos * sampleRate_ / 1e9);
  if (frames <= 0 || deliveries_ == 0) return;
  index = std::clamp<int64_t>(index, std::max<int64_t>(0, deliveries_ - kHistory), deliveries_ - 1);
  const int64_t placed = duration(frames);
  // Only one placement is handed over with a block; a second one before it goes where the
  // first did, the earlier of the two.
  const int64_t at = delivery(index).startNanos;
  pendingSilenceAtNanos_ = pendingSilenceFrames_ > 0 ? std::min(pendingSilenceAtNanos_, at) : at;
  pendingSilenceFrames_ += frames;
  pendingAtStart_ = atStart && (pendingSilenceFrames_ == frames || pendingAtStart_);
  for (int64_t i = index; i < deliveries_; ++i) delivery(i).startNanos += placed;
  framesSinceAnchor_ += frames;
  placedNanos_ += placed;
  lastEndNanos_ += placed;
  // What the windows saw so far was measured by the count before it.
  windowMinLagNanos_ -= placed;
  if (pendingSide_ > 0) pendingBeyondNanos_ -= static_cast<double>(placed);
}

void SampleClock::settleStart() noexcept {
  int count = 0;
  for (int64_t i = std::max<int64_t>(0, deliveries_ - kHistory); i < deliveries_; ++i) {
    if (delivery(i).atNanos >= settledAtNanos_) break;
    figureScratch_[count++] = delivery(i).figureNanos;
  }
  if (count == 0) return;
  std::nth_element(figureScratch_, figureScratch_ + count / 2, figureScratch_ + count);
  const int64_t later = figureScratch_[count / 2];
  // Figures that put the audio earlier than the count are left to the level: what is written
  // cannot move back.
  if (later > kDeadbandNanos) {
    placeSilence(std::max<int64_t>(0, deliveries_ - kHistory), static_cast<double>(later), true);
    levelNanos_ -= later;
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
  // No device clock drifts faster than this: the line follows the drift as far as one can.
  const double reach = kMaxClockRate * sinceClose;
  clockDriftNanos_ += std::clamp(drift - clockDriftNanos_, -reach, reach);
  // Beyond the line, a deadband of scatter; a distance counts once two windows running see it
  // on one side, and then by the nearer of the two: a jump that comes back within a window
  // moves nothing, and one that comes back within two moves no more than both agreed on.
  const double beyond = drift - clockDriftNanos_;
  const auto deadband = static_cast<double>(kDeadbandNanos);
  const int side = beyond > deadband ? 1 : beyond < -deadband ? -1 : 0;
  if (side == 0 || side != pendingSide_) {
    pendingSide_ = side;
    pendingBeyondNanos_ = beyond;
  } else {
    pendingSide_ = 0;
    const double agreed =
        side > 0 ? std::min(beyond, pendingBeyondNanos_) : std::max(beyond, pendingBeyondNanos_);
    if (side < 0) {
      // The deliveries come quicker than the level allows: it was learnt while the server ran
      // behind. The count was right; the level is learnt again.
      levelNanos_ += std::llround(agreed);
    } else if (agreed > static_cast<double>(kLongestSilenceNanos)) {
      // Too long to be silence: the line of time restarts after the gap.
      anchorNanos_ += std::llround(agreed);
      ++reanchors_;
    } else {
      // The silence goes where the count fell behind: before the oldest of the deliveries
      // since which it has lagged by more than half of what went missing.
      int64_t from = deliveries_ - 1;
      const int64_t oldest = std::max<int64_t>(0, deliveries_ - kHistory);
      while (from > oldest && behind(from - 1) > agreed / 2) --from;
      placeSilence(from, agreed, false);
    }
  }
  if (std::fabs(clockDriftNanos_ - targetNanos_) > static_cast<double>(kFollowNanos)) {
    targetNanos_ = clockDriftNanos_;
  }
}

void SampleClock::judgePause(int64_t index) noexcept {
  // Judged with hindsight, once what the server held through the pause had time to come: at
  // once, or in quick pieces that each put the count less behind (a server catching up renders
  // its backlog in pieces, and a busy machine can hold one piece back long enough to look like
  // the source's pace).
  if (delivery(index).atNanos - delivery(pauseDelivery_).atNanos < kPauseBacklogNanos) return;
  const int64_t first = std::max(pauseDelivery_, std::max<int64_t>(0, deliveries_ - kHistory));
  pauseDelivery_ = -1;
  if (!levelKnown_) return;
  // What went missing is how far the count lagged at its quickest since the pause: a backlog
  // that came whole leaves it about nothing behind.
  double missing = std::numeric_limits<double>::infinity();
  for (int64_t i = first; i <= index; ++i) missing = std::min(missing, behind(i));
  if (missing <= static_cast<double>(kLossNanos) || missing * 2 <= static_cast<double>(pauseNanos_) ||
      missing > static_cast<double>(kLongestSilenceNanos)) {
    return;
  }
  // The silence goes where what the device kept through the pause ends: it came at once when
  // the server went on, far quicker than it was captured, in deliveries that follow each other
  // closely, while audio captured since comes no quicker than it is captured. Less than 50 ms
  // of it cannot be told from fresh audio, and the silence goes before the first delivery.
  int64_t from = first;
  double kept = 0;
  for (int64_t group = first; group <= index;) {
    int64_t last = group;
    double length = static_cast<double>(delivery(group).lengthNanos);
    while (last < index && delivery(last + 1).atNanos - delivery(last).atNanos <= kTogetherNanos) {
      ++last;
      length += static_cast<double>(delivery(last).lengthNanos);
    }
    const int64_t since = group == first ? 0 : delivery(group).atNanos - delivery(group - 1).atNanos;
    const int64_t span = delivery(last).atNanos - delivery(group).atNanos;
    if (length <= 3.0 * static_cast<double>(since + span)) break;
    kept += length;
    from = last + 1;
    group = last + 1;
  }
  if (kept < static_cast<double>(kLossNanos) / 2 || from > index) from = first;
  placeSilence(from, missing, false);
  // A stream that stood still is not one that delivers in bursts: its windows stay short.
  windowLongestPauseNanos_ = 0;
}

SampleClock::Placement SampleClock::stamp(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                                          int64_t queuedAfter) noexcept {
  frames = std::max<int64_t>(frames, 0);
  queuedAfter = std::max<int64_t>(queuedAfter, 0);
  const int64_t now = toSigned(nowNanos);
  // What the block and the frames behind it hold was captured before now, whatever the figure
  // says (a lagging pipewire-pulse reports 0).
  const int64_t queued = duration(frames + queuedAfter);
  const int64_t age = std::min(std::max(toSigned(ageNanos), queued), now);
  const int64_t estimate = now - age;
  const bool first = !anchored_;
  int64_t pause = 0;
  if (first) {
    anchor(estimate, now);
    resettle(now);
  } else if (reanchorRequested_) {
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
      pendingSilenceFrames_ = missing;
      pendingSilenceAtNanos_ = previousEnd;
      pendingAtStart_ = false;
      framesSinceAnchor_ = missing;
      placedNanos_ = duration(missing);
    }
  } else {
    pause = now - lastDeliveryNanos_;
  }
  lastDeliveryNanos_ = now;

  // This delivery, remembered: where it goes as things stand, and how far the count lags it.
  const double blockStart = counted(framesSinceAnchor_);
  const int64_t countStart = anchorNanos_ + duration(framesSinceAnchor_);
  const int64_t lag = now - (countStart + queued);
  const int64_t index = deliveries_++;
  Delivery& mine = delivery(index);
  mine.startNanos = static_cast<int64_t>(std::llround(std::max(blockStart, 0.0)));
  mine.lagNanos = lag;
  mine.placedNanos = placedNanos_;
  mine.figureNanos = estimate - countStart;
  mine.atNanos = now;
  mine.lengthNanos = duration(frames);

  if (pause > kLossNanos) {
    // The first block after a pause in delivery: a stream that stood still comes back with
    // fresh audio, later than the count by about the whole pause; a source that delivers in
    // bursts comes back with the pause's audio. Judged once the deliveries come at the source's
    // pace again.
    pauseDelivery_ = index;
    pauseNanos_ = pause;
  }
  if (pauseDelivery_ >= 0) judgePause(index);
  windowLongestPauseNanos_ = std::max(windowLongestPauseNanos_, pause);

  if (!windowHasBlocks_ || lag - (placedNanos_ - mine.placedNanos) < windowMinLagNanos_) {
    windowMinLagNanos_ = lag - (placedNanos_ - mine.placedNanos);
  }
  windowHasBlocks_ = true;
  if (now - windowStartNanos_ >= windowNanos_) closeWindow(now);

  Placement placement;
  if (pendingSilenceFrames_ > 0) {
    placement.silenceFrames = pendingSilenceFrames_;
    placement.silenceHostNanos =
        static_cast<uint64_t>(std::max<int64_t>(pendingSilenceAtNanos_, 0));
    placement.silenceAtStart = pendingAtStart_;
    if (!pendingAtStart_) silenceFrames_ += pendingSilenceFrames_;
    pendingSilenceFrames_ = 0;
    pendingAtStart_ = false;
  }
  const double start = std::max(counted(framesSinceAnchor_), 0.0);
  framesSinceAnchor_ += frames;
  const int64_t blockNanos = duration(frames);
  // Each block moves the correction by a small share of its own length: the next block starts
  // a hair after this one ends (or before it ends, never before it began), and the track writer
  // stretches or squeezes the audio by as much.
  const double step = kMaxSlew * static_cast<double>(blockNanos);
  offsetNanos_ += std::clamp(targetNanos_ - offsetNanos_, -step, step);
  lastEndNanos_ = static_cast<int64_t>(std::llround(start)) + blockNanos;
  mine.startNanos = static_cast<int64_t>(std::llround(start));
  placement.hostNanos = static_cast<uint64_t>(std::llround(start));
  return placement;
}

}  // namespace tev::audio
