#include "audio/capture/system_capture.h"

#include <cmath>
#include <string>

namespace TevAudio {

TevResult<void> SystemCapture::start(TrackRecorder& track, std::function<void()> onRateChange,
                                     std::function<void()> onFailure) {
  if (stream_) return {};
  auto opened = system_.openMonitor(outputDevice_);
  if (!opened) {
    return tevFail("system_audio_unavailable",
                   "cannot capture the output device: " + tev::audio::describe(opened.error()));
  }
  std::unique_ptr<tev::audio::CaptureStream> stream = std::move(*opened);
  const double rate = stream->format().sampleRate;
  if (!(rate >= kLowestRate)) {
    return tevFail("system_audio_unavailable", "invalid sample rate " + rateText(rate));
  }
  sampleRate_ = rate;
  auto sink = std::make_unique<RingSink>(track.attach(rate));
  auto started = stream->start(*sink, std::move(onFailure));
  if (!started) {
    stream.reset();
    track.detach();
    return tevFail("system_audio_unavailable",
                   "cannot start the output capture: " + tev::audio::describe(started.error()));
  }
  sink_ = std::move(sink);
  stream_ = std::move(stream);

  // The reference stays what it was at the start: the recorder replaces the whole capture, and
  // this listener with it, when the rate moves.
  const double reference = system_.nominalSampleRate(outputDevice_).value_or(rate);
  if (rateListener_) system_.removeListener(*rateListener_);
  rateListener_ = system_.addListener(
      tev::audio::DeviceEventKind::OutputRateChanged, outputDevice_,
      [reference, onRateChange = std::move(onRateChange)](const tev::audio::DeviceEvent& event) {
        if (event.sampleRate > 0 && std::fabs(event.sampleRate - reference) > kRateTolerance &&
            onRateChange) {
          onRateChange();
        }
      });
  return {};
}

void SystemCapture::stop() {
  if (rateListener_) {
    system_.removeListener(*rateListener_);
    rateListener_.reset();
  }
  if (stream_) stream_->stop();
  stream_.reset();
  sink_.reset();
}

}  // namespace TevAudio
