#include "platform/audio/sample_clock.h"

#include <algorithm>
#include <limits>

namespace tev::audio {

SampleClock::SampleClock(double sampleRate, uint64_t toleranceNanos) noexcept
    : sampleRate_(sampleRate > 0 ? sampleRate : 1), toleranceNanos_(toleranceNanos) {}

uint64_t SampleClock::duration(int64_t frames) const noexcept {
  if (frames <= 0) return 0;
  return static_cast<uint64_t>(static_cast<double>(frames) * 1e9 / sampleRate_);
}

uint64_t SampleClock::stamp(int64_t frames, uint64_t deliveredNanos, int64_t queuedAfter) noexcept {
  if (frames < 0) frames = 0;
  const uint64_t queuedNanos = duration(queuedAfter);
  const uint64_t nowNanos = deliveredNanos > queuedNanos ? deliveredNanos - queuedNanos : 0;
  const uint64_t blockNanos = duration(frames);
  bool anchorNow = !anchored_ || reanchorRequested_;
  if (!anchorNow) {
    const uint64_t expectedEnd = anchorNanos_ + duration(framesSinceAnchor_ + frames);
    const auto lag = static_cast<int64_t>(nowNanos - expectedEnd);
    if (lag < -static_cast<int64_t>(toleranceNanos_)) {
      anchorNow = true;
    } else {
      windowMinLagNanos_ = std::min(windowMinLagNanos_, lag);
      if (nowNanos - windowStartNanos_ >= kLagWindowNanos) {
        if (windowMinLagNanos_ > static_cast<int64_t>(toleranceNanos_)) {
          anchorNanos_ += static_cast<uint64_t>(windowMinLagNanos_);
          ++reanchors_;
        }
        windowStartNanos_ = nowNanos;
        windowMinLagNanos_ = std::numeric_limits<int64_t>::max();
      }
    }
  }
  if (anchorNow) {
    if (anchored_) ++reanchors_;
    anchored_ = true;
    reanchorRequested_ = false;
    anchorNanos_ = nowNanos > blockNanos ? nowNanos - blockNanos : 0;
    framesSinceAnchor_ = 0;
    windowStartNanos_ = nowNanos;
    windowMinLagNanos_ = std::numeric_limits<int64_t>::max();
  }
  const uint64_t first = anchorNanos_ + duration(framesSinceAnchor_);
  framesSinceAnchor_ += frames;
  return first;
}

}  // namespace tev::audio
