#include <time.h>

#include "platform/audio/audio.h"
#include "platform/audio/fake_audio_system.h"

namespace tev::audio {

uint64_t hostNowNanos() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(now.tv_nsec);
}

bool environmentAudioSystemIsImmediate() {
  return audioBackendFromEnvironment() == AudioBackend::Fake;
}

tev::Result<std::unique_ptr<AudioSystem>, AudioError> createAudioSystemFromEnvironment(
    const std::string& applicationName) {
  if (audioBackendFromEnvironment() == AudioBackend::Fake) {
    return std::unique_ptr<AudioSystem>(
        std::make_unique<FakeAudioSystem>(FakeSettings::fromEnvironment()));
  }
  return createPulseAudioSystem(applicationName);
}

std::string describe(const AudioError& error) {
  switch (error.code) {
    case AudioErrorCode::NoDevice:
      return "no device: " + error.detail;
    case AudioErrorCode::Unsupported:
      return "unsupported format: " + error.detail;
    case AudioErrorCode::Server:
      return "sound server: " + error.detail;
    case AudioErrorCode::Internal:
      break;
  }
  return "internal: " + error.detail;
}

}  // namespace tev::audio
