// A capture stream of the PulseAudio backend: a record stream whose read callback, on the
// capture connection's main-loop thread, hands each fragment to the sink stamped by the
// stream's sample clock.
#include "platform/audio/linux/pulse_capture_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/capture_stamper.h"
#include "platform/audio/linux/pulse_loop.h"
#include "platform/audio/listener_registry.h"

namespace tev::audio {
namespace {

// The library's default buffering would hand us two seconds at a time. Each fragment costs a
// wake-up and a dozen library calls, so not smaller than needed: 20 ms halves what 10 ms cost
// and still keeps the meters and the mixer's hold (100 ms) well ahead of the audio.
constexpr double kFragmentSeconds = 0.020;
constexpr uint64_t kFirstTimingWaitNanos = 1'000'000'000;

class PulseCaptureStream final : public CaptureStream {
 public:
  // With `playback`, the stream records only that playback stream of the monitored device.
  PulseCaptureStream(PulseLoop& loop, ListenerThread& listeners, DeviceId device,
                     std::string sourceName, StreamFormat format, uint32_t playback)
      : loop_(loop),
        listeners_(listeners),
        device_(std::move(device)),
        sourceName_(std::move(sourceName)),
        playback_(playback),
        format_(format),
        stamper_(format) {}
  ~PulseCaptureStream() override { stop(); }

  StreamFormat format() const override { return format_; }
  DeviceId device() const override { return device_; }
  tev::Result<void, AudioError> start(CaptureSink& sink,
                                      std::function<void()> onConfigurationChange) override;
  void stop() override;
  CaptureStats stats() const override { return stamper_.stats(); }

 private:
  static void onRead(pa_stream* stream, size_t bytes, void* self);
  static void onState(pa_stream* stream, void* self);
  static void onMoved(pa_stream* stream, void* self);
  static void onSuspended(pa_stream* stream, void* self);
  static void onTimingUpdate(pa_stream* stream, void* self);
  // Whether the stream's first audio must wait for timing that tells its age (asks for it).
  bool holdForTiming(pa_stream* stream);
  // How long before now the frame at the stream's read position was captured.
  uint64_t readPositionAge(pa_stream* stream, int64_t frames, int64_t queuedAfter) const;
  void reportConfigurationChange();

  PulseLoop& loop_;  // the capture connection's
  ListenerThread& listeners_;
  DeviceId device_;
  std::string sourceName_;
  uint32_t playback_;
  StreamFormat format_;
  CaptureStamper stamper_;  // main-loop thread only, but for its stats
  // The first block waits for timing that was taken after its audio existed; main-loop thread.
  uint64_t heldSinceNanos_ = 0;  // when the first audio was held back for that timing; 0: not yet
  pa_stream* stream_ = nullptr;  // under the main-loop lock
  std::function<void()> onConfigurationChange_;
  bool changeReported_ = false;  // under the main-loop lock
  // Lets a configuration report already posted to the listener thread do nothing once the stream
  // stopped; stop() waits for a report that is running.
  struct Gate {
    std::recursive_mutex lock;
    bool alive = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

tev::Result<void, AudioError> PulseCaptureStream::start(
    CaptureSink& sink, std::function<void()> onConfigurationChange) {
  PulseLoop& loop = loop_;
  PulseLoop::Lock lock(loop);
  if (stream_) return {};
  if (!(format_.sampleRate >= 1) || format_.sampleRate > PA_RATE_MAX) {
    return tev::fail(AudioError{AudioErrorCode::Unsupported, "unusable sample rate"});
  }
  if (format_.channels == 0 || format_.channels > PA_CHANNELS_MAX) {
    return tev::fail(AudioError{AudioErrorCode::Unsupported, "unusable channel count"});
  }
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format_.sampleRate),
                              static_cast<uint8_t>(format_.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, format_.channels, PA_CHANNEL_MAP_DEFAULT);
  const auto deadline = PulseLoop::Clock::now() + PulseLoop::kWaitLimit;
  pa_context* context = loop.readyContext(deadline, "a connection for a stream");
  if (!context) {
    return tev::fail(AudioError{AudioErrorCode::Server, "not connected to the sound server"});
  }
  pa_stream* stream = pa_stream_new(context, "Tev capture", &sampleFormat, &map);
  if (!stream) {
    return tev::fail(AudioError{AudioErrorCode::Server, pa_strerror(pa_context_errno(context))});
  }
  stream_ = stream;
  stamper_.start(&sink, hostNowNanos());
  onConfigurationChange_ = std::move(onConfigurationChange);
  changeReported_ = false;
  heldSinceNanos_ = 0;
  gate_ = std::make_shared<Gate>();
  gate_->alive = true;
  pa_stream_set_state_callback(stream, &PulseCaptureStream::onState, this);
  pa_stream_set_read_callback(stream, &PulseCaptureStream::onRead, this);
  pa_stream_set_moved_callback(stream, &PulseCaptureStream::onMoved, this);
  pa_stream_set_suspended_callback(stream, &PulseCaptureStream::onSuspended, this);
  pa_stream_set_latency_update_callback(stream, &PulseCaptureStream::onTimingUpdate, this);

  const auto frameBytes = static_cast<uint32_t>(pa_frame_size(&sampleFormat));
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize =
      static_cast<uint32_t>(std::lround(format_.sampleRate * kFragmentSeconds)) * frameBytes;
  // Pinned to its device: when the device goes the stream fails and the owner hears of it,
  // instead of silently recording whatever the server moves it to.
  // Timing updates let each block be stamped with the capture time of its first frame, also
  // when the server hands audio over in large bursts.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  // A stream that never started reports nothing to its owner, who hears of the failure here.
  const auto abandon = [&](AudioError error) {
    onConfigurationChange_ = nullptr;
    lock.unlock();
    stop();
    return tev::fail(std::move(error));
  };
  // A playback stream's own monitor: when that stream ends or moves, the server ends this one.
  if (playback_ != PA_INVALID_INDEX && pa_stream_set_monitor_stream(stream, playback_) < 0) {
    return abandon(AudioError{AudioErrorCode::Server, pa_strerror(pa_context_errno(context))});
  }
  if (pa_stream_connect_record(stream, sourceName_.c_str(), &attributes, flags) < 0) {
    return abandon(AudioError{AudioErrorCode::Server, pa_strerror(pa_context_errno(context))});
  }
  const bool settled = loop.waitFor(
      [stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      deadline);
  if (!settled) {
    // Only this stream is given up: the connection's other streams may deliver again when the
    // server goes on.
    return abandon(AudioError{AudioErrorCode::Server, "the sound server did not answer"});
  }
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return abandon(AudioError{AudioErrorCode::NoDevice, pa_strerror(pa_context_errno(context))});
  }
  return {};
}

void PulseCaptureStream::stop() {
  {
    // Before the main-loop lock: a running report may itself be waiting for that lock.
    std::lock_guard gate(gate_->lock);
    gate_->alive = false;
  }
  PulseLoop& loop = loop_;
  PulseLoop::Lock lock(loop);
  if (!stream_) return;
  // Callbacks run only under the main-loop lock, which we hold: once they are cleared no
  // callback of this stream can run again.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  // The sink still holds the newest blocks: where the audio that went missing before them goes
  // is decided now, with what the deliveries showed, before the writer takes them.
  stamper_.finish();
  stamper_.start(nullptr, 0);
}

uint64_t PulseCaptureStream::readPositionAge(pa_stream* stream, int64_t frames,
                                             int64_t queuedAfter) const {
  // The stream's latency is measured at its read position, the first frame of the fragment
  // peeked; it counts what waits in the device and in the server as well as what was already
  // handed over. Worked out locally from the last timing update: no server round trip.
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
    return negative ? 0 : static_cast<uint64_t>(latency) * 1000;
  }
  // No timing update yet: at least what is queued was captured before now.
  return stamper_.ageOfQueued(frames, queuedAfter);
}

// Real-time path: no allocation, no logging, no control calls but the one request of a stream
// whose first audio waits for its timing.
void PulseCaptureStream::onRead(pa_stream* stream, size_t, void* self) {
  auto* capture = static_cast<PulseCaptureStream*>(self);
  if (!capture->stamper_.delivered()) {
    const size_t waiting = pa_stream_readable_size(stream);
    if (waiting == 0 || waiting == static_cast<size_t>(-1)) return;
    if (capture->holdForTiming(stream)) return;
  }
  const size_t frameBytes = sizeof(float) * capture->format_.channels;
  while (true) {
    const size_t waiting = pa_stream_readable_size(stream);
    if (waiting == 0 || waiting == static_cast<size_t>(-1)) return;
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    if (bytes == 0) return;  // nothing queued after all
    const auto frames = static_cast<int64_t>(bytes / frameBytes);
    // What waits behind this fragment was captured after it (a peek takes nothing away).
    const auto queuedAfter =
        static_cast<int64_t>((waiting > bytes ? waiting - bytes : 0) / frameBytes);
    const uint64_t age = capture->readPositionAge(stream, frames, queuedAfter);
    const uint64_t now = hostNowNanos();
    if (data) {
      capture->stamper_.deliver(static_cast<const float*>(data), frames, now, age, queuedAfter);
    } else {
      // A hole: the server lost data.
      capture->stamper_.deliverHole(frames, now, age, queuedAfter);
    }
    pa_stream_drop(stream);
  }
}

bool PulseCaptureStream::holdForTiming(pa_stream* stream) {
  // Until a timing update taken after the stream's first audio arrives, nothing tells how old
  // that audio is. One taken before (the server sends one as the stream gets ready, and the
  // automatic ones come ever further apart: half a second and more by the time a new program's
  // stream starts to play) is extrapolated as though audio had flowed ever since, which makes
  // the first audio that much older than it is, and the sample clock would keep that error for
  // seconds. So the first audio waits in the stream's queue for a fresh update, asked for once,
  // within a bound: a source with a large buffer hands over seconds of audio at once.
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (timing && !timing->write_index_corrupt && timing->write_index > 0) return false;
  const uint64_t now = hostNowNanos();
  if (heldSinceNanos_ == 0) {
    heldSinceNanos_ = now;
    pa_operation* update = pa_stream_update_timing_info(stream, nullptr, nullptr);
    if (update) pa_operation_unref(update);
  }
  return now - heldSinceNanos_ < kFirstTimingWaitNanos;
}

void PulseCaptureStream::onState(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseCaptureStream*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  capture->loop_.signal();
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    capture->reportConfigurationChange();
  }
}

void PulseCaptureStream::onMoved(pa_stream*, void* self) {
  static_cast<PulseCaptureStream*>(self)->reportConfigurationChange();
}

void PulseCaptureStream::onSuspended(pa_stream*, void* self) {
  // Nothing arrives while suspended; the next data starts a new anchor.
  static_cast<PulseCaptureStream*>(self)->stamper_.requestReanchor();
}

void PulseCaptureStream::onTimingUpdate(pa_stream* stream, void* self) {
  // Reads what waited for the stream's first timing update; later updates find little or
  // nothing queued.
  onRead(stream, 0, self);
}

void PulseCaptureStream::reportConfigurationChange() {
  // Only streams that were running report, once each; the report runs on the listener thread
  // and is dropped when the stream stopped meanwhile.
  if (changeReported_ || !onConfigurationChange_) return;
  changeReported_ = true;
  listeners_.post([gate = gate_, callback = onConfigurationChange_] {
    std::lock_guard guard(gate->lock);
    if (gate->alive) callback();
  });
}

}  // namespace

std::unique_ptr<CaptureStream> makePulseCaptureStream(PulseLoop& loop, ListenerThread& listeners,
                                                      DeviceId device, std::string sourceName,
                                                      StreamFormat format,
                                                      std::optional<uint32_t> playback) {
  return std::make_unique<PulseCaptureStream>(loop, listeners, std::move(device),
                                              std::move(sourceName), format,
                                              playback.value_or(PA_INVALID_INDEX));
}

}  // namespace tev::audio
