#include "platform/audio/capture_stamper.h"

#include <algorithm>

namespace tev::audio {
namespace {

// Largest run of silence handed over at once.
constexpr int64_t kZeroFrames = 2048;
// Longer than the longest burst a source is known to hand over (2 s on a large-buffer server).
constexpr uint64_t kLongestBurstNanos = 2'500'000'000;

int64_t holdOf(uint64_t nanos) {
  return static_cast<int64_t>(std::min<uint64_t>(nanos, 1'000'000'000'000'000'000));
}

}  // namespace

CaptureStamper::CaptureStamper(StreamFormat format)
    : format_(format),
      clock_(format.sampleRate),
      zeros_(static_cast<size_t>(kZeroFrames) * std::max<uint32_t>(format.channels, 1), 0.0f) {}

void CaptureStamper::start(CaptureSink* sink, uint64_t startedNanos) noexcept {
  sink_ = sink;
  startedNanos_ = startedNanos;
  clock_.restart(sink ? holdOf(sink->holdNanos()) : 0);
  delivered_ = false;
}

void CaptureStamper::finish() noexcept {
  if (!sink_) return;
  clock_.finish();
  static_cast<void>(placeSilences());
  lostFrames_.store(clock_.silenceFrames(), std::memory_order_relaxed);
}

int64_t CaptureStamper::placeSilences() noexcept {
  int64_t notHeld = 0;
  for (int i = 0; i < clock_.silences(); ++i) {
    const SampleClock::Silence& silence = clock_.silence(i);
    // Audio that never reached us (a device overran while the server stalled) is silence where
    // it went missing, so that what follows lands at its own time.
    const SilencePlaced where = sink_->placeSilence(silence.beforeNanos, silence.frames);
    if (where == SilencePlaced::late && !silence.atStart) {
      lateFrames_.fetch_add(silence.frames, std::memory_order_relaxed);
    }
    if (where == SilencePlaced::notHeld && !silence.atStart && silence.frames > 0) {
      notHeld += silence.frames;
    }
  }
  return notHeld;
}

void CaptureStamper::deliver(const float* samples, int64_t frames, uint64_t nowNanos,
                             uint64_t ageNanos, int64_t queuedAfter) noexcept {
  hand(samples, frames, nowNanos, ageNanos, queuedAfter, Content::audio);
}

void CaptureStamper::deliverHole(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                                 int64_t queuedAfter) noexcept {
  if (frames <= 0 || !sink_) return;
  holeFrames_.fetch_add(frames, std::memory_order_relaxed);
  for (int64_t done = 0; done < frames;) {
    const int64_t piece = std::min(kZeroFrames, frames - done);
    const uint64_t before = clock_.ageOfQueued(done, 0);
    hand(zeros_.data(), piece, nowNanos, ageNanos > before ? ageNanos - before : 0,
         frames - done - piece + queuedAfter, Content::hole);
    done += piece;
  }
}

void CaptureStamper::hand(const float* samples, int64_t frames, uint64_t nowNanos,
                          uint64_t ageNanos, int64_t queuedAfter, Content content) noexcept {
  if (frames <= 0 || !sink_) return;
  // A stream's first burst may hold what its source buffered before the stream began, but no
  // more than a source buffers: a server that wakes from a stop renders all it missed at once
  // and reports that backlog as the stream's latency.
  const uint64_t oldest =
      (nowNanos > startedNanos_ ? nowNanos - startedNanos_ : 0) + kLongestBurstNanos;
  const SampleClock::Placement placed =
      clock_.stamp(frames, nowNanos, std::min(ageNanos, oldest), queuedAfter);
  delivered_ = true;
  // A sink that holds nothing back is judged at once, so its silence goes before this block.
  const int64_t notHeld = placeSilences();
  for (int64_t done = 0; done < notHeld;) {
    const int64_t piece = std::min(kZeroFrames, notHeld - done);
    CaptureBlock silence;
    silence.samples = zeros_.data();
    silence.frames = piece;
    silence.channels = format_.channels;
    silence.hostNanos =
        placed.hostNanos - std::min(placed.hostNanos, clock_.ageOfQueued(notHeld - done, 0));
    sink_->onCapture(silence);
    done += piece;
  }
  reanchors_.store(clock_.reanchors(), std::memory_order_relaxed);
  lostFrames_.store(clock_.silenceFrames(), std::memory_order_relaxed);
  slewNanos_.store(clock_.slewNanos(), std::memory_order_relaxed);
  // Silence for a hole is counted as a hole only: the server handed over no audio for it.
  if (content == Content::audio) framesDelivered_.fetch_add(frames, std::memory_order_relaxed);
  CaptureBlock block;
  block.samples = samples;
  block.frames = frames;
  block.channels = format_.channels;
  block.hostNanos = placed.hostNanos;
  sink_->onCapture(block);
}

CaptureStats CaptureStamper::stats() const noexcept {
  CaptureStats stats;
  stats.framesDelivered = framesDelivered_.load();
  stats.holeFrames = holeFrames_.load();
  stats.reanchors = reanchors_.load();
  stats.lostFrames = lostFrames_.load();
  stats.lateFrames = lateFrames_.load();
  stats.slewNanos = slewNanos_.load();
  return stats;
}

}  // namespace tev::audio
