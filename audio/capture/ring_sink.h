#pragma once

#include <memory>

#include "audio/core/capture_ring.h"
#include "platform/audio/audio.h"

namespace TevAudio {

// Hands a capture stream's interleaved blocks to a track writer's ring. Runs on the sound
// system's real-time capture thread: the ring's write is all it does (no allocation, no lock but
// the ring's and its meter's).
class RingSink final : public tev::audio::CaptureSink {
 public:
  // `holdSeconds`: how much of the ring's newest audio its reader leaves unread.
  RingSink(std::shared_ptr<CaptureRing> ring, double holdSeconds)
      : ring_(std::move(ring)),
        holdNanos_(holdSeconds > 0 ? static_cast<uint64_t>(holdSeconds * 1e9) : 0) {}

  void onCapture(const tev::audio::CaptureBlock& block) noexcept override {
    if (block.frames <= 0 || !block.samples) return;
    ring_->writeInterleaved(block.samples, static_cast<int32_t>(block.channels), block.frames,
                            block.hostNanos);
  }
  // The track writer holds its ring's newest seconds back: missing audio found out since goes
  // where it went missing.
  tev::audio::SilencePlaced placeSilence(uint64_t hostNanos, int64_t frames) noexcept override {
    return ring_->placeSilence(hostNanos, frames) ? tev::audio::SilencePlaced::inPlace
                                                  : tev::audio::SilencePlaced::late;
  }
  uint64_t holdNanos() const noexcept override { return holdNanos_; }

 private:
  const std::shared_ptr<CaptureRing> ring_;
  const uint64_t holdNanos_;
};

// A rate as a decimal number with at least one fractional digit: "44100.0", "47999.6".
[[nodiscard]] std::string rateText(double rate);

}  // namespace TevAudio
