#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/capture/ring_sink.h"
#include "audio/core/tev_error.h"
#include "audio/core/track_recorder.h"
#include "platform/audio/audio.h"

namespace TevAudio {

// Records the default input device into the microphone track: reads the device's format,
// attaches the track writer at that rate and starts a capture stream whose blocks go into the
// writer's ring (two channels averaged, otherwise the first). The recorder makes a new
// MicCapture for every start, resume and restart, and stops it at pause, stop and before a
// restart.
//
// Threads: start and stop run on the recorder's state queue. The configuration-change callback
// is called on the sound system's listener thread when the stream's device went away or the
// stream was moved or failed; it must only hand the news on.
class MicCapture {
 public:
  static constexpr double kLowestRate = 8000;

  explicit MicCapture(tev::audio::AudioSystem& system) : system_(system) {}
  ~MicCapture() { stop(); }
  MicCapture(const MicCapture&) = delete;
  MicCapture& operator=(const MicCapture&) = delete;

  // Fails with "mic_failed": "no input device", "input device has no usable format (<rate> Hz,
  // <n> ch)", "read input format: <reason>", or the stream's start failure. Failures after the
  // track writer was attached detach it again. Does nothing when already running.
  [[nodiscard]] TevResult<void> start(TrackRecorder& track,
                                      std::function<void()> onConfigurationChange);
  // Stops the stream; never fails. The recorder detaches the track writer itself.
  void stop();

  [[nodiscard]] bool running() const { return stream_ != nullptr; }
  [[nodiscard]] const std::optional<tev::audio::DeviceId>& inputDevice() const {
    return inputDevice_;
  }
  [[nodiscard]] double sampleRate() const { return sampleRate_; }
  [[nodiscard]] uint32_t channelCount() const { return channelCount_; }

 private:
  tev::audio::AudioSystem& system_;
  // The sink outlives the stream that calls it: declared first, destroyed last.
  std::unique_ptr<RingSink> sink_;
  std::unique_ptr<tev::audio::CaptureStream> stream_;
  std::optional<tev::audio::DeviceId> inputDevice_;
  double sampleRate_ = 0;
  uint32_t channelCount_ = 0;
  uint64_t startedNanos_ = 0;
};

}  // namespace TevAudio
