// Sample-rate conversion with libswresample: interleaved Float32 in, mono Float32 out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/media/linux/ffmpeg_common.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tev::media::ffmpeg {
namespace {

// swresample's own delay never exceeds its filter length, far below this.
constexpr int64_t kDelayMarginFrames = 4096;

// swresample's filter length for a quality from 0 to 127: 8 taps at the quickest, its default
// of 32 at 48, 71 at the best.
int64_t filterSize(int quality) { return 8 + std::clamp(quality, 0, 127) / 2; }

class SwrResampler final : public Resampler {
 public:
  Result<void, MediaError> open(const ResamplerSettings& settings);
  int64_t maxOutputFrames(int64_t inputFrames) const override;
  Result<size_t, MediaError> process(std::span<const float> input, std::span<float> out) override;
  Result<size_t, MediaError> flush(std::span<float> out) override;
  void reset() override;

 private:
  Result<size_t, MediaError> convert(const float* input, int frames, std::span<float> out);

  SwrPtr swr_;
  ResamplerSettings settings_;
  bool broken_ = false;
};

Result<void, MediaError> SwrResampler::open(const ResamplerSettings& settings) {
  if (!(settings.inputRate > 0) || !std::isfinite(settings.inputRate) || settings.outputRate <= 0 ||
      settings.inputChannels < 1 || settings.inputChannels > 64) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "resampler settings"});
  }
  settings_ = settings;
  // swresample takes whole rates; a fractional device rate keeps its exact ratio by scaling
  // both sides (only the ratio matters to the filter).
  int64_t inRate = std::llround(settings.inputRate);
  int64_t outRate = settings.outputRate;
  if (std::fabs(settings.inputRate - static_cast<double>(inRate)) > 1e-6) {
    inRate = std::llround(settings.inputRate * 1000.0);
    outRate *= 1000;
  }
  if (inRate <= 0 || inRate > INT32_MAX || outRate > INT32_MAX) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "resampler rate"});
  }

  AVChannelLayout inLayout{};
  AVChannelLayout outLayout{};
  av_channel_layout_default(&inLayout, settings.inputChannels);
  av_channel_layout_default(&outLayout, 1);
  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate),
                               &inLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(inRate), 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0 || swr == nullptr) return tev::fail(avError(MediaErrorKind::Codec, "resampler", rc));
  swr_.reset(swr);
  if (settings.inputChannels > 1) {
    // Mono is the plain average of the channels (swresample would weight by speaker position).
    std::vector<double> matrix(static_cast<size_t>(settings.inputChannels),
                               1.0 / settings.inputChannels);
    rc = swr_set_matrix(swr_.get(), matrix.data(), settings.inputChannels);
    if (rc < 0) return tev::fail(avError(MediaErrorKind::Codec, "resampler", rc));
  }
  // A longer filter keeps more of the band below the new Nyquist rate and folds less of what
  // lies above it back into the speech band.
  rc = av_opt_set_int(swr_.get(), "filter_size", filterSize(settings.quality), 0);
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Codec, "resampler", rc));
  rc = swr_init(swr_.get());
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Codec, "resampler", rc));
  return {};
}

int64_t SwrResampler::maxOutputFrames(int64_t inputFrames) const {
  const double ratio = settings_.outputRate / settings_.inputRate;
  return static_cast<int64_t>(
             std::ceil(static_cast<double>(inputFrames + kDelayMarginFrames) * ratio)) +
         32;
}

Result<size_t, MediaError> SwrResampler::convert(const float* input, int frames,
                                                 std::span<float> out) {
  if (broken_) return tev::fail(MediaError{MediaErrorKind::Codec, "resampler failed before"});
  if (static_cast<int64_t>(out.size()) < maxOutputFrames(frames)) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "output buffer too small"});
  }
  const auto* in = reinterpret_cast<const uint8_t*>(input);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  const int capacity = static_cast<int>(std::min<size_t>(out.size(), INT32_MAX));
  const int rc = swr_convert(swr_.get(), &dst, capacity, input ? &in : nullptr, frames);
  if (rc < 0) {
    broken_ = true;
    return tev::fail(avError(MediaErrorKind::Codec, "resample", rc));
  }
  return static_cast<size_t>(rc);
}

Result<size_t, MediaError> SwrResampler::process(std::span<const float> input,
                                                 std::span<float> out) {
  const auto channels = static_cast<size_t>(settings_.inputChannels);
  if (input.size() % channels != 0 || input.size() / channels > INT32_MAX / 2) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "partial frame"});
  }
  if (input.empty()) return size_t{0};
  return convert(input.data(), static_cast<int>(input.size() / channels), out);
}

Result<size_t, MediaError> SwrResampler::flush(std::span<float> out) {
  auto drained = convert(nullptr, 0, out);
  reset();
  return drained;
}

void SwrResampler::reset() {
  // Re-initialising keeps the options (and the mixing matrix) and empties the filter.
  swr_close(swr_.get());
  broken_ = swr_init(swr_.get()) < 0;
}

}  // namespace

Result<std::unique_ptr<Resampler>, MediaError> createSwrResampler(
    const ResamplerSettings& settings) {
  auto resampler = std::make_unique<SwrResampler>();
  auto opened = resampler->open(settings);
  if (!opened) return tev::fail(opened.error());
  return std::unique_ptr<Resampler>(std::move(resampler));
}

}  // namespace tev::media::ffmpeg
