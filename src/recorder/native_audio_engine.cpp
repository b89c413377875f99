#include <tev_audio.h>

#include "recorder/audio_engine.h"

namespace tev_desktop_lib::recorder {
namespace {

class NativeAudioEngine final : public AudioEngine {
 public:
  std::int32_t mic_permission() override { return tev_audio_mic_permission(); }
  std::int32_t request_mic_permission() override { return tev_audio_request_mic_permission(); }
  std::int32_t start(const char* session_dir, std::int32_t with_system_audio) override {
    return tev_audio_start(session_dir, with_system_audio);
  }
  std::int32_t pause() override { return tev_audio_pause(); }
  std::int32_t resume() override { return tev_audio_resume(); }
  std::int32_t stop() override { return tev_audio_stop(); }
  std::int32_t state() override { return tev_audio_state(); }
  double elapsed_seconds() override { return tev_audio_elapsed_seconds(); }
  void levels(double* mic, double* system) override { tev_audio_levels(mic, system); }
  std::int32_t next_event(char* buffer, std::int32_t capacity) override {
    return tev_audio_next_event(buffer, capacity);
  }
  std::int32_t mix(const char* session_dir, const char* out_dir,
                   std::int32_t max_chunk_seconds) override {
    return tev_audio_mix(session_dir, out_dir, max_chunk_seconds);
  }
  std::int32_t output_is_speakers() override { return tev_audio_output_is_speakers(); }
  std::int32_t live_permission() override { return tev_live_permission(); }
  std::int32_t live_request_permission() override { return tev_live_request_permission(); }
  std::int32_t live_set_enabled(std::int32_t enabled, const char* locale) override {
    return tev_live_set_enabled(enabled, locale);
  }
};

}  // namespace

std::unique_ptr<AudioEngine> make_native_audio_engine() {
  return std::make_unique<NativeAudioEngine>();
}

}  // namespace tev_desktop_lib::recorder
