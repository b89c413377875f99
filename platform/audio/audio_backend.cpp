// Kept apart from the rest of the port so that a test can build this one file as a release build
// does and see the switch ignored there.
#include <cstdlib>
#include <string_view>

#include "platform/audio/audio.h"

namespace tev::audio {

AudioBackend audioBackendFromEnvironment() noexcept {
#ifdef NDEBUG
  return AudioBackend::Sound;
#else
  const char* backend = std::getenv("TEV_AUDIO_BACKEND");
  return backend != nullptr && std::string_view(backend) == "fake" ? AudioBackend::Fake
                                                                   : AudioBackend::Sound;
#endif
}

}  // namespace tev::audio
