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
  lastCloseNanos_ = nowNanos;
  windowNanos_ = kSteadyWindowNanos;
  startWindow(nowNanos);
}

void SampleClock::resettle(int64_t nowNanos) noexcept {
  levelKnown_ = false;
  settled_ = false;
  settleHasBlocks_ = false;
  settledAtNanos_ = nowNanos + kSettleNanos;
}

void SampleClock::startWindow(int64_t nowNanos) noexcept {
  windowStartNanos_ = nowNanos;
  windowHasBlocks_ = false;
  windowLongestPauseNanos_ = 0;
}

void SampleClock::placeMissing(double nanos) noexcept {
  pendingSilenceFrames_ += std::llround(nanos * sampleRate_ / 1e9);
}

void SampleClock::closeWindow(int64_t nowNanos) noexcept {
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
  if (!settled_) {
    settled_ = true;
    // The first block's figure may be stale (a server slow to send fresh timing for a new
    // stream extrapolates old timing as though audio had flowed all along); what the figures of
    // the whole first second agree on places the count, once, and the deliveries keep it there.
    if (std::llabs(settleFigureNanos_) > kDeadbandNanos) {
      anchorNanos_ += settleFigureNanos_;
      levelNanos_ -= settleFigureNanos_;
      ++reanchors_;
    }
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
      // Ahead of the source: it gave back audio it had held, or its clock ran faster than the
      // line allows. The line goes where the deliveries are, and the stamps slew back to it.
      clockDriftNanos_ += agreed;
    } else if (agreed > static_cast<double>(kLossNanos)) {
      // Frames went missing: the count jumps forward by them; the slew goes on from where it was.
      anchorNanos_ += std::llround(agreed);
      ++reanchors_;
    } else {
      placeMissing(agreed);
    }
  }
  if (std::fabs(clockDriftNanos_ - targetNanos_) > static_cast<double>(kFollowNanos)) {
    targetNanos_ = clockDriftNanos_;
  }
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
  // Where the deliveries put this block: its newest queued frame as fresh as at the level.
  const int64_t delivered = now - queued - levelNanos_;
  int64_t missing = 0;  // frames of silence this block comes after
  const bool first = !anchored_;
  if (first) {
    anchor(estimate, now);
    resettle(now);
  } else if (reanchorRequested_) {
    const int64_t previousEnd = lastEndNanos_;
    // The server threw audio away: the block goes where the deliveries before put it, or where
    // the server's figure does while they are not yet known. Never before the previous end.
    const bool byDeliveries = settled_;
    anchor(std::max(byDeliveries ? delivered : estimate, previousEnd), now);
    if (!byDeliveries) resettle(now);
    // A short stretch the server threw away is silence from where the audio before it ended,
    // as any other missing audio; a longer one is left to the track writer as a gap.
    if (anchorNanos_ > previousEnd && anchorNanos_ - previousEnd <= kLossNanos) {
      missing = std::llround(static_cast<double>(anchorNanos_ - previousEnd) * sampleRate_ / 1e9);
      anchorNanos_ = previousEnd;
    }
  } else if (const int64_t pause = now - lastDeliveryNanos_; pause > kLossNanos) {
    // The first block after a pause in delivery. A stream that stood still comes back with
    // fresh audio, later than the count by about the whole pause; a source that delivers in
    // bursts comes back with the pause's audio, later than the count only by how late the burst
    // was handed over, which the windows judge. Both the deliveries and the figure must say so:
    // after a stall a busy PipeWire server calls fresh audio seconds old.
    const double start = counted(framesSinceAnchor_);
    double late = static_cast<double>(estimate) - start;
    if (settled_) late = std::min(late, static_cast<double>(delivered) - start);
    if (late > static_cast<double>(kLossNanos) && late * 2 > static_cast<double>(pause)) {
      anchorNanos_ += std::llround(late);
      ++reanchors_;
      startWindow(now);
    } else {
      windowLongestPauseNanos_ = std::max(windowLongestPauseNanos_, pause);
    }
  } else {
    windowLongestPauseNanos_ = std::max(windowLongestPauseNanos_, pause);
  }
  lastDeliveryNanos_ = now;

  if (!settled_ && !first) {
    // The earliest the figures put a block after the first against the uncorrected count.
    const int64_t figure = estimate - (anchorNanos_ + duration(framesSinceAnchor_ + missing));
    settleFigureNanos_ = settleHasBlocks_ ? std::min(settleFigureNanos_, figure) : figure;
    settleHasBlocks_ = true;
  }
  // How far the newest frame now queued lags its delivery by the uncorrected count.
  const int64_t lag =
      now - (anchorNanos_ + duration(framesSinceAnchor_ + missing + frames + queuedAfter));
  if (!windowHasBlocks_ || lag < windowMinLagNanos_) windowMinLagNanos_ = lag;
  windowHasBlocks_ = true;
  if (now - windowStartNanos_ >= windowNanos_) closeWindow(now);

  missing += pendingSilenceFrames_;
  pendingSilenceFrames_ = 0;
  Placement placement;
  if (missing > 0) {
    // What went missing is silence where it went missing; the count goes on after it.
    placement.silenceFrames = missing;
    placement.silenceHostNanos =
        static_cast<uint64_t>(std::llround(std::max(counted(framesSinceAnchor_), 0.0)));
    framesSinceAnchor_ += missing;
    silenceFrames_ += missing;
  }
  const double blockStart = counted(framesSinceAnchor_);
  framesSinceAnchor_ += frames;
  const int64_t blockNanos = duration(frames);
  // Each block moves the correction by a small share of its own length: the next block starts
  // a hair after this one ends (or before it ends, never before it began), and the track writer
  // stretches or squeezes the audio by as much.
  const double step = kMaxSlew * static_cast<double>(blockNanos);
  offsetNanos_ += std::clamp(targetNanos_ - offsetNanos_, -step, step);
  const double start = std::max(blockStart, 0.0);
  lastEndNanos_ = static_cast<int64_t>(std::llround(start)) + blockNanos;
  placement.hostNanos = static_cast<uint64_t>(std::llround(start));
  return placement;
}

}  // namespace tev::audio
