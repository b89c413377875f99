#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/sample_clock.h"

namespace tev::audio {

// How a capture stream hands its blocks over: each block stamped by the stream's sample clock,
// the silence the clock places for audio that went missing handed to the sink to place where it
// went missing (or as a block of silence before the block, to a sink that holds nothing back),
// and counted for the stream's CaptureStats.
//
// Threads: everything but stats() runs on the stream's capture thread, one call at a time;
// stats() may be read from any thread. Allocates only when made: the rest is real-time safe.
class CaptureStamper {
 public:
  explicit CaptureStamper(StreamFormat format);

  // A new run of the stream that began at `startedNanos`: a new clock, blocks to `sink` (none:
  // blocks are dropped), judged as late as the sink's hold allows.
  void start(CaptureSink* sink, uint64_t startedNanos) noexcept;
  // The run ends: what the clock had not decided yet is decided with what it knows and told to
  // the sink, whose held blocks are still to be written.
  void finish() noexcept;

  // `frames` frames of audio at `samples`, delivered at `nowNanos`; the first was captured
  // `ageNanos` before that and `queuedAfter` frames wait behind them.
  void deliver(const float* samples, int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
               int64_t queuedAfter) noexcept;
  // `frames` frames the server marked missing, in the same terms: counted silence, so that the
  // sample clock stays true.
  void deliverHole(int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
                   int64_t queuedAfter) noexcept;

  // The server stopped the stream for a while (a suspend) and threw its audio away.
  void requestReanchor() noexcept { clock_.requestReanchor(); }

  // Whether a block went to the sink since the start.
  [[nodiscard]] bool delivered() const noexcept { return delivered_; }
  [[nodiscard]] uint64_t ageOfQueued(int64_t frames, int64_t queuedAfter) const noexcept {
    return clock_.ageOfQueued(frames, queuedAfter);
  }
  [[nodiscard]] CaptureStats stats() const noexcept;

 private:
  enum class Content { audio, hole };
  void hand(const float* samples, int64_t frames, uint64_t nowNanos, uint64_t ageNanos,
            int64_t queuedAfter, Content content) noexcept;
  // Tells the sink where the silence the clock decided goes; answers the frames of it that a
  // sink holding nothing back gets as a block of silence before the block at `hostNanos`.
  int64_t placeSilences() noexcept;

  StreamFormat format_;
  SampleClock clock_;
  CaptureSink* sink_ = nullptr;
  uint64_t startedNanos_ = 0;
  bool delivered_ = false;
  std::vector<float> zeros_;  // silence for holes and missing audio, sized when made
  std::atomic<int64_t> framesDelivered_{0};
  std::atomic<int64_t> holeFrames_{0};
  std::atomic<int64_t> reanchors_{0};
  std::atomic<int64_t> lostFrames_{0};
  std::atomic<int64_t> lateFrames_{0};
  std::atomic<int64_t> slewNanos_{0};
};

}  // namespace tev::audio
