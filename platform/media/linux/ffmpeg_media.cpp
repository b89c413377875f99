#include <mutex>

#include "platform/media/linux/ffmpeg_common.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tev::media {
namespace {

class FfmpegMedia final : public Media {
 public:
  Result<std::unique_ptr<AacWriter>, MediaError> createWriter(
      const std::filesystem::path& path, const WriterSettings& settings) override {
    return ffmpeg::createAacWriter(path, settings);
  }
  Result<std::unique_ptr<AudioReader>, MediaError> openReader(
      const std::filesystem::path& path) override {
    return ffmpeg::openAudioReader(path);
  }
  Result<std::unique_ptr<Resampler>, MediaError> createResampler(
      const ResamplerSettings& settings) override {
    return ffmpeg::createSwrResampler(settings);
  }
};

}  // namespace

std::unique_ptr<Media> createFfmpegMedia() {
  // FFmpeg reports encoder statistics and container remarks on stderr at its default level;
  // failures reach our callers as errors, so only its own errors stay visible.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  return std::make_unique<FfmpegMedia>();
}

}  // namespace tev::media
