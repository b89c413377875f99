#include "audio/capture/mic_capture.h"

#include "audio/capture/capture_log.h"

#include <charconv>
#include <cmath>
#include <string>

namespace TevAudio {

std::string rateText(double rate) {
  if (!std::isfinite(rate)) return std::to_string(rate);
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, rate);
  if (error != std::errc()) return std::to_string(rate);
  std::string result(text, end);
  if (result.find_first_of(".e") == std::string::npos) result += ".0";
  return result;
}

TevResult<void> MicCapture::start(TrackRecorder& track,
                                  std::function<void()> onConfigurationChange) {
  if (stream_) return {};
  inputDevice_ = system_.defaultInputDevice();
  if (!inputDevice_) return tevFail("mic_failed", "no input device");
  auto opened = system_.openInput(*inputDevice_);
  if (!opened) {
    return tevFail("mic_failed", "read input format: " + tev::audio::describe(opened.error()));
  }
  std::unique_ptr<tev::audio::CaptureStream> stream = std::move(*opened);
  const tev::audio::StreamFormat format = stream->format();
  if (!(format.sampleRate >= kLowestRate) || format.channels == 0) {
    return tevFail("mic_failed", "input device has no usable format (" +
                                     rateText(format.sampleRate) + " Hz, " +
                                     std::to_string(format.channels) + " ch)");
  }
  // The port always delivers Float32, so there is no other common format to refuse.
  sampleRate_ = format.sampleRate;
  channelCount_ = format.channels;
  auto sink =
      std::make_unique<RingSink>(track.attach(sampleRate_), TrackRecorder::kHoldBackSeconds);
  auto started = stream->start(*sink, std::move(onConfigurationChange));
  if (!started) {
    stream.reset();
    track.detach();
    return tevFail("mic_failed", tev::audio::describe(started.error()));
  }
  sink_ = std::move(sink);
  stream_ = std::move(stream);
  startedNanos_ = tev::audio::hostNowNanos();
  return {};
}

void MicCapture::stop() {
  if (stream_) {
    stream_->stop();
    logCaptureStats("microphone capture", stream_->stats(), sampleRate_, startedNanos_);
  }
  stream_.reset();
  sink_.reset();
}

}  // namespace TevAudio
