#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/capture/ring_sink.h"
#include "audio/core/tev_error.h"
#include "audio/core/track_recorder.h"
#include "platform/audio/audio.h"

namespace TevAudio {

// Records what an output device plays into the system track: a stereo capture of the device's
// monitor at the device's rate, averaged into the writer's ring, plus a listener on the device's
// nominal rate that asks the recorder to rebuild the capture when the rate moves by more than
// 0.5 Hz.
//
// The monitor carries everything the device plays, this process's own sound included; the
// recorder itself plays nothing, so in normal use the track holds only the other applications.
// The sound server ends the stream with the process, so nothing of a capture outlives it.
//
// Threads: start and stop run on the recorder's state queue; the rate-change and failure callbacks
// run on the sound system's listener thread and must only hand the news on.
class SystemCapture {
 public:
  static constexpr double kLowestRate = 8000;
  static constexpr double kRateTolerance = 0.5;

  SystemCapture(tev::audio::AudioSystem& system, tev::audio::DeviceId outputDevice)
      : system_(system), outputDevice_(std::move(outputDevice)) {}
  ~SystemCapture() { stop(); }
  SystemCapture(const SystemCapture&) = delete;
  SystemCapture& operator=(const SystemCapture&) = delete;

  // Fails with "system_audio_unavailable"; a failure after the track writer was attached detaches
  // it again. Does nothing when already running. `onFailure` is called on the listener thread
  // when the running stream stops delivering (its device went, the sound server went away).
  [[nodiscard]] TevResult<void> start(TrackRecorder& track, std::function<void()> onRateChange,
                                      std::function<void()> onFailure);
  // Removes the rate listener and stops the stream; never fails.
  void stop();

  [[nodiscard]] bool running() const { return stream_ != nullptr; }
  [[nodiscard]] double sampleRate() const { return sampleRate_; }
  [[nodiscard]] const tev::audio::DeviceId& outputDevice() const { return outputDevice_; }

 private:
  tev::audio::AudioSystem& system_;
  const tev::audio::DeviceId outputDevice_;
  double sampleRate_ = 0;
  std::unique_ptr<RingSink> sink_;  // outlives the stream
  std::unique_ptr<tev::audio::CaptureStream> stream_;
  std::optional<tev::audio::ListenerId> rateListener_;
};

}  // namespace TevAudio
