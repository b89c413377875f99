#pragma once

#include <cstdint>
#include <memory>

namespace tev_desktop_lib::recorder {

// The audio module as the recorder drives it: one method per C entry point, same arguments,
// same answers and codes. Any thread may call; start, pause, resume and stop block while the
// engine's state queue runs them, mix blocks for the whole mix, and the two permission
// requests block until the person has answered.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;

  virtual std::int32_t mic_permission() = 0;
  virtual std::int32_t request_mic_permission() = 0;
  virtual std::int32_t start(const char* session_dir, std::int32_t with_system_audio) = 0;
  virtual std::int32_t pause() = 0;
  virtual std::int32_t resume() = 0;
  virtual std::int32_t stop() = 0;
  virtual std::int32_t state() = 0;
  virtual double elapsed_seconds() = 0;
  virtual void levels(double* mic, double* system) = 0;
  virtual std::int32_t next_event(char* buffer, std::int32_t capacity) = 0;
  virtual std::int32_t mix(const char* session_dir, const char* out_dir,
                           std::int32_t max_chunk_seconds) = 0;
  virtual std::int32_t output_is_speakers() = 0;
  virtual std::int32_t live_permission() = 0;
  virtual std::int32_t live_request_permission() = 0;
  virtual std::int32_t live_set_enabled(std::int32_t enabled, const char* locale) = 0;
};

// The engine behind the audio module's C entry points (libtev_audio).
[[nodiscard]] std::unique_ptr<AudioEngine> make_native_audio_engine();

}  // namespace tev_desktop_lib::recorder
