// C entry points of the recorder. Only plain C values cross: every failure is a result code,
// and nothing thrown inside reaches the caller.
#include <string>
#include <string_view>

#include "audio/core/utf8.h"
#include "audio/recorder/recorder.h"
#include "tev_audio.h"

namespace TevAudio {
namespace {

template <class Body>
auto guarded(auto fallback, Body&& body) noexcept -> decltype(fallback) {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace
}  // namespace TevAudio

using TevAudio::Recorder;

extern "C" int32_t tev_audio_mic_permission(void) {
  return TevAudio::guarded(int32_t{2}, [] {
    // Does not create the recorder: asks the sound system the recorder uses.
    return static_cast<int32_t>(TevAudio::processMicPermission(false));
  });
}

extern "C" int32_t tev_audio_request_mic_permission(void) {
  return TevAudio::guarded(
      int32_t{2}, [] { return static_cast<int32_t>(TevAudio::processMicPermission(true)); });
}

extern "C" int32_t tev_audio_start(const char* sessionDir, int32_t withSystemAudio) {
  return TevAudio::guarded(int32_t{TevAudio::kMicFailed}, [&] {
    if (!sessionDir) return int32_t{TevAudio::kBadArgument};
    const std::string path(sessionDir);
    if (path.empty() || !TevAudio::isValidUtf8(path)) return int32_t{TevAudio::kBadArgument};
    return Recorder::shared().start(path, withSystemAudio != 0);
  });
}

extern "C" int32_t tev_audio_pause(void) {
  return TevAudio::guarded(int32_t{TevAudio::kNoSession},
                           [] { return Recorder::shared().pause(); });
}

extern "C" int32_t tev_audio_resume(void) {
  return TevAudio::guarded(int32_t{TevAudio::kNoSession},
                           [] { return Recorder::shared().resume(); });
}

extern "C" int32_t tev_audio_stop(void) {
  return TevAudio::guarded(int32_t{TevAudio::kNoSession}, [] { return Recorder::shared().stop(); });
}

extern "C" int32_t tev_audio_state(void) {
  return TevAudio::guarded(int32_t{0},
                           [] { return static_cast<int32_t>(Recorder::shared().state()); });
}

extern "C" double tev_audio_elapsed_seconds(void) {
  return TevAudio::guarded(0.0, [] { return Recorder::shared().elapsedSeconds(); });
}

extern "C" void tev_audio_levels(double* mic, double* system) {
  try {
    Recorder::shared().levels(mic, system);
  } catch (...) {
    if (mic) *mic = TevAudio::LevelMeter::kFloorDb;
    if (system) *system = TevAudio::LevelMeter::kFloorDb;
  }
}

extern "C" int32_t tev_audio_output_is_speakers(void) {
  return TevAudio::guarded(int32_t{0}, [] { return TevAudio::processOutputIsSpeakers() ? 1 : 0; });
}
