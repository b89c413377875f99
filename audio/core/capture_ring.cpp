#include "audio/core/capture_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/core/host_time.h"

namespace TevAudio {

namespace {

int64_t ringCapacity(double sampleRate, double seconds) {
  const double frames = sampleRate * seconds;
  const auto capacity = std::isfinite(frames) && frames < 9.0e18 ? static_cast<int64_t>(frames) : 0;
  return std::max(capacity, CaptureRing::kMinimumCapacity);
}

}  // namespace

CaptureRing::CaptureRing(std::shared_ptr<LevelMeter> meter, double sampleRate, double seconds,
                         int meterSlot)
    : sampleRate_(sampleRate),
      capacity_(ringCapacity(sampleRate, seconds)),
      meter_(std::move(meter)),
      meterSlot_(meterSlot),
      samples_(std::make_unique<float[]>(static_cast<size_t>(capacity_))),
      scratch_(std::make_unique<float[]>(kMaxBlock)),
      markFrames_(std::make_unique<int64_t[]>(kMarkCapacity)),
      markHosts_(std::make_unique<uint64_t[]>(kMarkCapacity)),
      markSilence_(std::make_unique<int64_t[]>(kMarkCapacity)),
      markArrived_(std::make_unique<uint64_t[]>(kMarkCapacity)),
      ticksPerFrame_(hostTicksPerSecond() / sampleRate) {}

uint64_t CaptureRing::pieceHost(uint64_t hostTicks, int64_t offset) const noexcept {
  const double advance = static_cast<double>(offset) * ticksPerFrame_;
  return hostTicks + (advance > 0 && std::isfinite(advance) ? static_cast<uint64_t>(advance) : 0);
}

void CaptureRing::storeBlock(int64_t n, uint64_t h) noexcept {
  const float* block = scratch_.get();
  const uint64_t arrived = hostTicksNow();
  if (meter_) {
    // Eight independent partial sums: one serial chain of additions would bound a 4,096-frame
    // block by the adder's latency instead of its throughput.
    double lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
      for (int lane = 0; lane < 8; ++lane) {
        const auto x = static_cast<double>(block[i + lane]);
        lanes[lane] += x * x;
      }
    }
    for (; i < n; ++i) {
      lanes[0] += static_cast<double>(block[i]) * static_cast<double>(block[i]);
    }
    const double sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                       ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    const auto rms =
        static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<int64_t>(n, 1))));
    // The meter judges staleness by when the audio came: its stamp may still be provisional
    // (early by what a stall lost, until the capture's clock decides), and it is fresh audio.
    meter_->update(rms, static_cast<double>(n) / sampleRate_, arrived, meterSlot_);
  }
  std::lock_guard guard(lock_);
  if (!accepting_) {
    return;
  }
  if (capacity_ < writeIndex_ - readIndex_ + n) {
    droppedFrames_ += n;  // a block is never stored in part
    return;
  }
  const int64_t slot = writeIndex_ % capacity_;
  const int64_t firstPart = std::min(n, capacity_ - slot);
  std::memcpy(samples_.get() + slot, block, static_cast<size_t>(firstPart) * sizeof(float));
  if (firstPart < n) {
    std::memcpy(samples_.get(), block + firstPart,
                static_cast<size_t>(n - firstPart) * sizeof(float));
  }
  if (markWrite_ - markRead_ > kMarkCapacity - 1) {
    ++markRead_;  // the oldest mark goes; samples never do
  }
  markFrames_[markWrite_ % kMarkCapacity] = writeIndex_;
  markHosts_[markWrite_ % kMarkCapacity] = h;
  markSilence_[markWrite_ % kMarkCapacity] = pendingSilence_;
  markArrived_[markWrite_ % kMarkCapacity] = arrived;
  lastStored_ = arrived;
  pendingSilence_ = 0;
  ++markWrite_;
  writeIndex_ += n;
}

void CaptureRing::writeDeinterleaved(const float* const* channels, int32_t channelCount,
                                     int64_t frameCount, uint64_t hostTicks) noexcept {
  if (channels == nullptr || channelCount < 1 || frameCount < 1) {
    return;
  }
  for (int64_t offset = 0; offset < frameCount; offset += kMaxBlock) {
    const int64_t p = std::min(kMaxBlock, frameCount - offset);
    float* out = scratch_.get();
    if (channelCount == 2) {
      const float* left = channels[0] + offset;
      const float* right = channels[1] + offset;
      for (int64_t i = 0; i < p; ++i) {
        out[i] = (left[i] + right[i]) * 0.5f;
      }
    } else {
      std::memcpy(out, channels[0] + offset, static_cast<size_t>(p) * sizeof(float));
    }
    storeBlock(p, pieceHost(hostTicks, offset));
  }
}

void CaptureRing::writeInterleaved(const float* samples, int32_t channelCount, int64_t frameCount,
                                   uint64_t hostTicks) noexcept {
  if (samples == nullptr || channelCount < 1 || frameCount < 1) {
    return;
  }
  const int64_t c = channelCount;
  for (int64_t offset = 0; offset < frameCount; offset += kMaxBlock) {
    const int64_t p = std::min(kMaxBlock, frameCount - offset);
    const float* in = samples + offset * c;
    float* out = scratch_.get();
    if (c == 2) {
      for (int64_t i = 0; i < p; ++i) {
        out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
      }
    } else if (c == 1) {
      std::memcpy(out, in, static_cast<size_t>(p) * sizeof(float));
    } else {
      for (int64_t i = 0; i < p; ++i) {
        out[i] = in[c * i];
      }
    }
    storeBlock(p, pieceHost(hostTicks, offset));
  }
}

void CaptureRing::writeBufferList(std::span<const CaptureBuffer> buffers, int32_t first,
                                  int64_t frameCount, uint64_t hostTicks) noexcept {
  if (frameCount < 1 || first < 0 || static_cast<size_t>(first) >= buffers.size()) {
    return;
  }
  const auto used = buffers.subspan(static_cast<size_t>(first));
  int64_t totalChannels = 0;
  for (const CaptureBuffer& buffer : used) {
    totalChannels += buffer.numberChannels;
  }
  if (totalChannels < 1) {
    return;
  }
  const float scale = 1.0f / static_cast<float>(totalChannels);
  for (int64_t offset = 0; offset < frameCount; offset += kMaxBlock) {
    const int64_t p = std::min(kMaxBlock, frameCount - offset);
    float* out = scratch_.get();
    std::fill(out, out + p, 0.0f);
    for (const CaptureBuffer& buffer : used) {
      const int64_t c = buffer.numberChannels;
      if (c == 0 || buffer.data == nullptr) {
        continue;
      }
      const int64_t frameBytes = c * static_cast<int64_t>(sizeof(float));
      const int64_t available =
          buffer.dataByteSize < frameBytes ? 0 : buffer.dataByteSize / frameBytes;
      const int64_t frames = available > offset ? std::min(available - offset, p) : 0;
      const float* in = buffer.data + offset * c;
      for (int64_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int64_t ch = 0; ch < c; ++ch) {
          sum += in[i * c + ch];
        }
        out[i] += sum;
      }
    }
    for (int64_t i = 0; i < p; ++i) {
      out[i] *= scale;
    }
    storeBlock(p, pieceHost(hostTicks, offset));
  }
}

bool CaptureRing::placeSilence(uint64_t hostTicks, int64_t frames) noexcept {
  if (frames == 0) return true;
  // Negative frames move the blocks earlier: a stream's start set right before it is read.
  const double shift = static_cast<double>(frames) * ticksPerFrame_;
  const int64_t ticks = std::isfinite(shift) ? static_cast<int64_t>(std::llround(shift)) : 0;
  std::lock_guard guard(lock_);
  if (!accepting_) return false;
  // Marks are in order of their ticks; the ones not yet read are few (the reader holds back a
  // few seconds at most).
  // Within a frame: a stamp and the ticks it was stored with may differ by a rounding.
  const auto lowest =
      hostTicks - std::min<uint64_t>(hostTicks, static_cast<uint64_t>(ticksPerFrame_));
  int64_t at = markWrite_;
  while (at > markRead_ && markHosts_[(at - 1) % kMarkCapacity] > lowest) --at;
  // The block it belongs before may have been read already: then it goes as early as it can.
  const bool inPlace = at > markRead_ || !lastReadKnown_ || lastReadHost_ <= lowest;
  if (at == markWrite_) {
    pendingSilence_ += frames;
    return inPlace;
  }
  markSilence_[at % kMarkCapacity] += frames;
  for (int64_t i = at; i < markWrite_; ++i) {
    markHosts_[i % kMarkCapacity] =
        static_cast<uint64_t>(static_cast<int64_t>(markHosts_[i % kMarkCapacity]) + ticks);
  }
  return inPlace;
}

void CaptureRing::copyOut(float* destination, int64_t from, int64_t count) const noexcept {
  if (count <= 0) return;
  const int64_t slot = from % capacity_;
  const int64_t firstPart = std::min(count, capacity_ - slot);
  std::memcpy(destination, samples_.get() + slot, static_cast<size_t>(firstPart) * sizeof(float));
  if (firstPart < count) {
    std::memcpy(destination + firstPart, samples_.get(),
                static_cast<size_t>(count - firstPart) * sizeof(float));
  }
}

CaptureRing::ReadResult CaptureRing::read(float* destination, int64_t maximum,
                                          std::vector<Mark>& marks, int64_t holdBack,
                                          uint64_t quietBefore) noexcept {
  std::lock_guard guard(lock_);
  if (lastStored_ <= quietBefore) holdBack = 0;
  const int64_t available = writeIndex_ - readIndex_ - std::max<int64_t>(holdBack, 0);
  const int64_t count = std::max<int64_t>(0, std::min(available, maximum));
  const int64_t start = readIndex_;
  copyOut(destination, readIndex_, count);
  while (markRead_ < markWrite_ && markFrames_[markRead_ % kMarkCapacity] < readIndex_ + count) {
    const int64_t slot = markRead_ % kMarkCapacity;
    marks.push_back(
        Mark{markFrames_[slot], markHosts_[slot], markSilence_[slot], markArrived_[slot]});
    lastReadHost_ = markHosts_[slot];
    lastReadKnown_ = true;
    ++markRead_;
  }
  readIndex_ += count;
  const int64_t dropped = droppedFrames_;
  droppedFrames_ = 0;
  return {count, start, dropped};
}

CaptureRing::ReadResult CaptureRing::peek(float* destination, int64_t maximum,
                                          std::vector<Mark>& marks, int64_t from) noexcept {
  std::lock_guard guard(lock_);
  const int64_t start = std::max(from, readIndex_);
  const int64_t count = std::max<int64_t>(0, std::min(writeIndex_ - start, maximum));
  copyOut(destination, start, count);
  for (int64_t i = markRead_; i < markWrite_; ++i) {
    const int64_t slot = i % kMarkCapacity;
    if (markFrames_[slot] < start) continue;
    if (markFrames_[slot] >= start + count) break;
    marks.push_back(
        Mark{markFrames_[slot], markHosts_[slot], markSilence_[slot], markArrived_[slot]});
  }
  return {count, start, 0};
}

int64_t CaptureRing::written() noexcept {
  std::lock_guard guard(lock_);
  return writeIndex_;
}

void CaptureRing::stopAccepting() noexcept {
  std::lock_guard guard(lock_);
  accepting_ = false;
}

}  // namespace TevAudio
