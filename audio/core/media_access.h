#pragma once

#include <memory>

#include "platform/media/media.h"

namespace TevAudio {

// The media implementation the module's writers use unless they are given one: FFmpeg,
// created on first use and shared (each writer makes its own files and converters from it).
std::shared_ptr<tev::media::Media> defaultMedia();

}  // namespace TevAudio
