#include "audio/core/media_access.h"

namespace TevAudio {

std::shared_ptr<tev::media::Media> defaultMedia() {
  static const std::shared_ptr<tev::media::Media> media = tev::media::createFfmpegMedia();
  return media;
}

}  // namespace TevAudio
