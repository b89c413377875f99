#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/core/level_meter.h"
#include "audio/core/unfair_lock.h"

namespace TevAudio {

// One buffer of a multi-buffer capture callback: `numberChannels` interleaved Float32 channels
// in `dataByteSize` bytes at `data` (null: no data).
struct CaptureBuffer {
  uint32_t numberChannels = 0;
  uint32_t dataByteSize = 0;
  const float* data = nullptr;
};

// The hand-off between one capture's real-time callback and its track writer: a fixed ring of
// mono Float32 frames plus host-time marks of the first frame of every stored block.
//
// Writers (exactly one real-time callback per ring) downmix into `scratch` outside the lock and
// then hold `lock` for one copy of at most 8,192 samples; they never allocate. A block that
// does not fit whole is refused and counted. The reader is the track writer's queue.
class CaptureRing {
 public:
  // The first frame of a stored block and its host ticks; `silence` frames of silence go before
  // it (audio that went missing there, found out after the block was stored). `arrived`: the
  // host ticks at which the block was stored.
  struct Mark {
    int64_t frame;
    uint64_t host;
    int64_t silence = 0;
    uint64_t arrived = 0;
  };
  struct ReadResult {
    int64_t count;
    int64_t start;
    int64_t dropped;
  };

  static constexpr int64_t kMinimumCapacity = 16'384;
  static constexpr int64_t kMaxBlock = 8'192;
  static constexpr int64_t kMarkCapacity = 4'096;

  // capacity = rate × seconds (truncated), at least 16,384 frames. All buffers are allocated
  // here.
  CaptureRing(std::shared_ptr<LevelMeter> meter, double sampleRate, double seconds,
              int meterSlot = 0);
  CaptureRing(const CaptureRing&) = delete;
  CaptureRing& operator=(const CaptureRing&) = delete;

  // Real-time thread. One pointer per channel; two channels are averaged, any other count
  // takes the first channel.
  void writeDeinterleaved(const float* const* channels, int32_t channelCount, int64_t frameCount,
                          uint64_t hostTicks) noexcept;
  // Real-time thread. Frames of `channelCount` interleaved samples, same downmix rule.
  void writeInterleaved(const float* samples, int32_t channelCount, int64_t frameCount,
                        uint64_t hostTicks) noexcept;
  // Real-time thread. Every channel of buffers[first...] contributes equally; a buffer shorter
  // than the others contributes silence for its missing frames.
  void writeBufferList(std::span<const CaptureBuffer> buffers, int32_t first, int64_t frameCount,
                       uint64_t hostTicks) noexcept;

  // Real-time thread. Audio went missing before the stored block whose host ticks are the first
  // at or after `hostTicks`: `frames` frames of silence go before it, and it and every block
  // after it move later by as much. When the reader already took that block, the silence goes
  // before the first block it has not (or the next one stored, whose ticks already count it).
  // Negative frames move the blocks earlier instead (a source's start set right before its first
  // block is read). Answers whether it went where it was asked to.
  bool placeSilence(uint64_t hostTicks, int64_t frames) noexcept;

  // Track writer's queue. Copies at most `maximum` frames into `destination`, appends the marks
  // of the frames read to `marks` (4,096 reserved slots keep it allocation-free). The newest
  // `holdBack` frames stay in the ring, so that silence found missing among them later still
  // goes where it belongs; with `quietBefore`, only while a block was stored after those host
  // ticks (a capture that went quiet hands over all it gave).
  ReadResult read(float* destination, int64_t maximum, std::vector<Mark>& marks,
                  int64_t holdBack = 0, uint64_t quietBefore = 0) noexcept;
  // Track writer's queue. Copies the frames from absolute index `from` (at the oldest, the next
  // one `read` takes) on, at most `maximum`, with their marks, and takes nothing away.
  ReadResult peek(float* destination, int64_t maximum, std::vector<Mark>& marks,
                  int64_t from) noexcept;

  // Any thread: the frames stored since creation; it grows with every stored block.
  [[nodiscard]] int64_t written() noexcept;

  // Track writer's queue: after this, writes store nothing (the meter still updates).
  void stopAccepting() noexcept;

  [[nodiscard]] double sampleRate() const { return sampleRate_; }
  [[nodiscard]] int64_t capacity() const { return capacity_; }

 private:
  // Stores the `n` samples now in `scratch_` as one block whose first sample has host ticks `h`.
  void storeBlock(int64_t n, uint64_t h) noexcept;
  // Copies `count` frames from absolute index `from` on; under the lock.
  void copyOut(float* destination, int64_t from, int64_t count) const noexcept;
  [[nodiscard]] uint64_t pieceHost(uint64_t hostTicks, int64_t offset) const noexcept;

  const double sampleRate_;
  const int64_t capacity_;
  const std::shared_ptr<LevelMeter> meter_;
  const int meterSlot_;
  UnfairLock lock_;
  std::unique_ptr<float[]> samples_;
  std::unique_ptr<float[]> scratch_;
  std::unique_ptr<int64_t[]> markFrames_;
  std::unique_ptr<uint64_t[]> markHosts_;
  std::unique_ptr<int64_t[]> markSilence_;
  std::unique_ptr<uint64_t[]> markArrived_;
  uint64_t lastStored_ = 0;  // host ticks at which the newest block was stored
  int64_t pendingSilence_ = 0;
  uint64_t lastReadHost_ = 0;   // of the newest mark read
  bool lastReadKnown_ = false;  // placed too late for its block: goes before the next one
  int64_t writeIndex_ = 0;
  int64_t readIndex_ = 0;
  int64_t markWrite_ = 0;
  int64_t markRead_ = 0;
  int64_t droppedFrames_ = 0;
  bool accepting_ = true;
  const double ticksPerFrame_;
};

}  // namespace TevAudio
