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

uint64_t SampleClock::ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept {
  return static_cast<uint64_t>(
      duration(std::max<int64_t>(frames, 0) + std::max<int64_t>(queuedAfter, 0)));
}

void SampleClock::anchor(int64_t estimateNanos, int64_t nowNanos) noexcept {
  // A new anchor follows lost audio: it may leave a gap, never an overlap.
  const int64_t start = anchored_ ? std::max(estimateNanos, lastEndNanos_) : estimateNanos;
  if (anchored_) ++reanchors_;
  anchored_ = true;
  reanchorRequested_ = false;
  anchorNanos_ = start;
  framesSinceAnchor_ = 0;
  offsetNanos_ = 0;
  targetNanos_ = 0;
  windowStartNanos_ = nowNanos;
  windowHasBlocks_ = false;
  windowNanos_ = kSteadyWindowNanos;
  windowLongestPauseNanos_ = 0;
  pendingSide_ = 0;
}

void SampleClock::closeWindow(int64_t nowNanos) noexcept {
  const int64_t windowDrift = windowMinDriftNanos_;
  windowStartNanos_ = nowNanos;
  windowHasBlocks_ = false;
  // A stream that hands over audio in bursts is judged over several of its pauses, so that each
  // window holds the first block of a burst, whose estimate is the true one.
  windowNanos_ = std::clamp(4 * windowLongestPauseNanos_, kSteadyWindowNanos, kWindowNanos);
  windowLongestPauseNanos_ = 0;
  // Estimates scatter by a few milliseconds from window to window, and by more while the server
  // is busy; following that scatter would only shift blocks back and forth, and every shift back
  // overlaps the audio before it. A distance counts once two windows running see it on one side.
  const double distance = static_cast<double>(windowDrift) - targetNanos_;
  const auto deadband = static_cast<double>(kDeadbandNanos);
  const int side = distance > deadband ? 1 : distance < -deadband ? -1 : 0;
  if (side == 0 || side != pendingSide_) {
    pendingSide_ = side;
    pendingDriftNanos_ = windowDrift;
    return;
  }
  pendingSide_ = 0;
  // The nearer of the two is what both windows agree on.
  const auto drift = static_cast<double>(side > 0 ? std::min(windowDrift, pendingDriftNanos_)
                                                  : std::max(windowDrift, pendingDriftNanos_));
  if (drift - targetNanos_ > static_cast<double>(kLossNanos)) {
    // Frames went missing: the count jumps forward by them; the slew goes on from where it was.
    anchorNanos_ += static_cast<int64_t>(std::llround(drift - targetNanos_));
    ++reanchors_;
    return;
  }
  targetNanos_ = drift;
}

SampleClock::Placement SampleClock::stamp(int64_t frames, uint64_t nowNanos,
                                          uint64_t ageNanos) noexcept {
  if (frames < 0) frames = 0;
  const int64_t now = toSigned(nowNanos);
  const int64_t estimate = now - std::min(toSigned(ageNanos), now);
  int64_t missing = 0;  // frames of silence this block comes after
  if (!anchored_ || reanchorRequested_) {
    const bool continues = anchored_;
    const int64_t previousEnd = lastEndNanos_;
    anchor(estimate, now);
    // A short stretch the server threw away is silence from where the audio before it ended,
    // as any other missing audio; a longer one is left to the track writer as a gap.
    if (continues && anchorNanos_ > previousEnd && anchorNanos_ - previousEnd <= kLossNanos) {
      missing = std::llround(static_cast<double>(anchorNanos_ - previousEnd) * sampleRate_ / 1e9);
      anchorNanos_ = previousEnd;
    }
  } else if (const int64_t pause = now - lastDeliveryNanos_; pause > kLossNanos) {
    // The first block after a pause in delivery. A stream that stood still comes back with
    // fresh audio, later than the count by about the whole pause; a source that delivers in
    // bursts comes back with the pause's audio, later than the count only by how late the burst
    // was handed over, which the windows judge.
    const double counted =
        static_cast<double>(anchorNanos_ + duration(framesSinceAnchor_)) + offsetNanos_;
    const double late = static_cast<double>(estimate) - counted;
    if (late > static_cast<double>(kLossNanos) && late * 2 > static_cast<double>(pause)) {
      anchor(estimate, now);
    } else {
      windowLongestPauseNanos_ = std::max(windowLongestPauseNanos_, pause);
    }
  } else {
    windowLongestPauseNanos_ = std::max(windowLongestPauseNanos_, pause);
  }
  lastDeliveryNanos_ = now;

  const int64_t counted = anchorNanos_ + duration(framesSinceAnchor_);
  const int64_t drift = estimate - counted;
  if (!windowHasBlocks_ || drift < windowMinDriftNanos_) windowMinDriftNanos_ = drift;
  windowHasBlocks_ = true;
  if (now - windowStartNanos_ >= windowNanos_) closeWindow(now);

  Placement placement;
  const double silenceStart =
      static_cast<double>(anchorNanos_ + duration(framesSinceAnchor_)) + offsetNanos_;
  if (targetNanos_ - offsetNanos_ >= 1e9 / sampleRate_) {
    // The count fell behind the source: what is missing is silence, placed where it went
    // missing, and the count goes on after it.
    const auto behind =
        static_cast<int64_t>(std::llround((targetNanos_ - offsetNanos_) * sampleRate_ / 1e9));
    missing += behind;
    // Less than a frame of rounding left over is not a reason to slew back.
    targetNanos_ = std::max(targetNanos_ - static_cast<double>(duration(behind)), offsetNanos_);
  }
  if (missing > 0) {
    framesSinceAnchor_ += missing;
    silenceFrames_ += missing;
    placement.silenceFrames = missing;
    placement.silenceHostNanos = static_cast<uint64_t>(std::llround(std::max(silenceStart, 0.0)));
  }
  const double first =
      static_cast<double>(anchorNanos_ + duration(framesSinceAnchor_)) + offsetNanos_;
  framesSinceAnchor_ += frames;
  const int64_t blockNanos = duration(frames);
  // Each block moves the correction back by a small share of its own length: the next block
  // still starts after this one began, and the track writer sees no jump.
  const double step = kMaxSlew * static_cast<double>(blockNanos);
  offsetNanos_ += std::clamp(targetNanos_ - offsetNanos_, -step, step);
  const double start = std::max(first, 0.0);
  lastEndNanos_ = static_cast<int64_t>(std::llround(start)) + blockNanos;
  placement.hostNanos = static_cast<uint64_t>(std::llround(start));
  return placement;
}

}  // namespace tev::audio
