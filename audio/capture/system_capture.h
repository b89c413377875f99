#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/core/tev_error.h"
#include "audio/core/track_recorder.h"
#include "platform/audio/audio.h"

namespace TevAudio {

// Records what the other applications play into the system track, without this application's
// own sound: one capture per playback stream of another process, on whichever output device it
// plays, summed by the track writer at the streams' capture times. Streams are followed as they
// come, go and move between outputs; those of this process and of the processes it started (its
// web views) are left out. A listener on the output device's nominal rate asks the recorder to
// rebuild the capture when the rate moves by more than 0.5 Hz.
//
// Threads: start and stop run on the recorder's state queue. Changes of the playback streams are
// followed on a serial queue of the capture's own ("ai.tevlumen.audio.system.streams"); the
// sound system's listener thread only hands them over. The rate-change and failure callbacks
// run on the listener thread, the left-out callback on that queue; all must only hand the news
// on.
class SystemCapture {
 public:
  static constexpr double kLowestRate = 8000;
  static constexpr double kRateTolerance = 0.5;
  // Every playback stream is captured at this rate (the server converts), so that the track
  // writer sums them without resampling each.
  static constexpr double kCaptureRate = 48'000;

  SystemCapture(tev::audio::AudioSystem& system, tev::audio::DeviceId outputDevice);
  ~SystemCapture();
  SystemCapture(const SystemCapture&) = delete;
  SystemCapture& operator=(const SystemCapture&) = delete;

  // A stream that cannot be captured is skipped, logged and tried again after 0.5, 1, 2 and 4 s
  // while the others are recorded, even when it is the only one; so is one whose capture the
  // server ends while the stream plays on. A stream given up after that is reported once through
  // `onStreamLeftOut`, and programs that start playing later are captured all the same. Does
  // nothing when already running.
  // `onFailure` is called when the capture can no longer follow the streams: the connection to
  // the sound server broke, and every capture with it.
  [[nodiscard]] TevResult<void> start(TrackRecorder& track, std::function<void()> onRateChange,
                                      std::function<void()> onFailure,
                                      std::function<void(const TevError&)> onStreamLeftOut);
  // Removes the listeners and stops every capture; never fails.
  void stop();

  [[nodiscard]] bool running() const { return follower_ != nullptr; }
  [[nodiscard]] double sampleRate() const { return sampleRate_; }
  [[nodiscard]] const tev::audio::DeviceId& outputDevice() const { return outputDevice_; }

 private:
  class Follower;

  tev::audio::AudioSystem& system_;
  const tev::audio::DeviceId outputDevice_;
  double sampleRate_ = 0;
  std::shared_ptr<Follower> follower_;
  std::optional<tev::audio::ListenerId> streamsListener_;
  std::optional<tev::audio::ListenerId> rateListener_;
  std::optional<tev::audio::ListenerId> lostListener_;
};

}  // namespace TevAudio
