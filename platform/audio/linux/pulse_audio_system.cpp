// PulseAudio backend (PipeWire serves the same client API through pipewire-pulse).
//
// One threaded main loop per AudioSystem. Control calls take the main-loop lock, start an
// operation and wait for its callback; the capture streams' read callbacks run on the main-loop
// thread and only hand frames to their sinks. Server events (subscriptions) are turned into
// DeviceEvents on the main-loop thread and delivered on the listener thread, so that listeners
// may call back into the system.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/linux/pulse_loop.h"
#include "platform/audio/linux/pulse_playback_graph.h"
#include "platform/audio/linux/pulse_properties.h"
#include "platform/audio/listener_registry.h"
#include "platform/audio/sample_clock.h"

namespace tev::audio {
namespace {

// The library's default buffering would hand us two seconds at a time. Each fragment costs a
// wake-up and a dozen library calls, so not smaller than needed: 20 ms halves what 10 ms cost
// and still keeps the meters and the mixer's hold (100 ms) well ahead of the audio.
constexpr double kFragmentSeconds = 0.020;
// Largest run of silence handed over at once for a hole in the stream.
constexpr int64_t kZeroFrames = 2048;
constexpr uint64_t kFirstTimingWaitNanos = 1'000'000'000;
// Longer than the longest burst a source is known to hand over (2 s on a large-buffer server).
constexpr uint64_t kLongestBurstNanos = 2'500'000'000;
constexpr uint32_t kMaxChannels = 32;

struct SinkFacts {
  std::string name;
  std::string description;
  double rate = 0;
  std::string activePort;
  bool hasPorts = false;
  bool speakerPort = false;
  std::string formFactor;
  std::string monitorSource;
};

struct SourceFacts {
  std::string name;
  std::string description;
  double rate = 0;
  uint32_t channels = 0;
  bool isMonitor = false;
};

SinkFacts sinkFacts(const pa_sink_info* info) {
  SinkFacts facts;
  facts.name = info->name ? info->name : "";
  facts.description = info->description ? info->description : "";
  facts.rate = info->sample_spec.rate;
  facts.hasPorts = info->n_ports > 0;
  if (info->active_port) {
    facts.activePort = info->active_port->name ? info->active_port->name : "";
    const std::string lowered = [&] {
      std::string text = facts.activePort;
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    }();
#if PA_CHECK_VERSION(14, 0, 0)
    facts.speakerPort = info->active_port->type == PA_DEVICE_PORT_TYPE_SPEAKER ||
                        lowered.find("speaker") != std::string::npos;
#else
    facts.speakerPort = lowered.find("speaker") != std::string::npos;
#endif
  }
  facts.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  facts.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
  return facts;
}

SourceFacts sourceFacts(const pa_source_info* info) {
  SourceFacts facts;
  facts.name = info->name ? info->name : "";
  facts.description = info->description ? info->description : "";
  facts.rate = info->sample_spec.rate;
  facts.channels = info->sample_spec.channels;
  facts.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  return facts;
}

class PulseCaptureStream;

class PulseAudioSystem final : public AudioSystem {
 public:
  static tev::Result<std::unique_ptr<AudioSystem>, AudioError> create(const std::string& name);
  ~PulseAudioSystem() override;

  std::optional<DeviceId> defaultInputDevice() override;
  std::optional<DeviceId> defaultOutputDevice() override;
  std::optional<std::string> deviceName(const DeviceId& device) override;
  std::optional<double> nominalSampleRate(const DeviceId& output) override;
  bool hasDataSource(const DeviceId& output) override;
  bool isBuiltInSpeaker(const DeviceId& output) override;
  MicPermission micPermission() override { return MicPermission::Authorized; }
  MicPermission requestMicPermission() override { return MicPermission::Authorized; }
  std::optional<ListenerId> addListener(DeviceEventKind kind, std::optional<DeviceId> device,
                                        DeviceListener callback) override;
  void removeListener(ListenerId id) override;
  tev::Result<std::unique_ptr<CaptureStream>, AudioError> openInput(const DeviceId& input) override;
  tev::Result<std::unique_ptr<CaptureStream>, AudioError> openMonitor(
      const DeviceId& output) override;
  std::optional<std::vector<PlaybackStream>> playbackStreams() override;
  tev::Result<std::unique_ptr<CaptureStream>, AudioError> openPlayback(const PlaybackStream& stream,
                                                                       double sampleRate) override;

  PulseLoop& loop() { return *loop_; }
  PulseLoop& captureLoop() { return *captureLoop_; }
  ListenerThread& listenerThread() { return listenerThread_; }

 private:
  PulseAudioSystem() = default;

  struct ServerFacts {
    std::string defaultSink;
    std::string defaultSource;
  };
  std::optional<ServerFacts> serverFacts();
  std::optional<SinkFacts> sink(const DeviceId& name);
  std::optional<SourceFacts> source(const DeviceId& name);

  // Main-loop thread.
  void onConnected(pa_context* context);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                             void* self);
  void refreshServer(pa_context* context);
  void recordingChanged(pa_context* context, uint32_t kind, uint32_t index);
  void refreshSink(pa_context* context, uint32_t index, bool appeared);
  void sourceAppeared(pa_context* context, uint32_t index);
  void post(DeviceEvent event);

  ListenerRegistry listeners_;
  ListenerThread listenerThread_;
  // Queries and device events on one connection, capture streams on another: a query that gets
  // no answer in time replaces its connection, and that must not end captures that still
  // deliver (a server that was stopped and goes on keeps their streams).
  std::unique_ptr<PulseLoop> loop_;
  std::unique_ptr<PulseLoop> captureLoop_;
  // What the last server and sink events showed; main-loop thread only.
  std::optional<ServerFacts> lastServer_;
  std::map<uint32_t, SinkFacts> lastSinks_;
  std::set<uint32_t> appearedSinks_;     // new sinks whose facts are being read
  std::set<uint32_t> othersRecordings_;  // other programs' recording streams seen
  bool connectedBefore_ = false;
};

class PulseCaptureStream final : public CaptureStream {
 public:
  // With `playback`, the stream records only that playback stream of the monitored device.
  PulseCaptureStream(PulseAudioSystem& system, DeviceId device, std::string sourceName,
                     StreamFormat format, uint32_t playback = PA_INVALID_INDEX)
      : system_(system),
        device_(std::move(device)),
        sourceName_(std::move(sourceName)),
        playback_(playback),
        format_(format),
        clock_(format.sampleRate),
        zeros_(static_cast<size_t>(kZeroFrames) * format.channels, 0.0f) {}
  ~PulseCaptureStream() override { stop(); }

  StreamFormat format() const override { return format_; }
  DeviceId device() const override { return device_; }
  tev::Result<void, AudioError> start(CaptureSink& sink,
                                      std::function<void()> onConfigurationChange) override;
  void stop() override;
  CaptureStats stats() const override {
    return {framesDelivered_.load(), overflows_.load(),  holeFrames_.load(),
            reanchors_.load(),       lostFrames_.load(), slewNanos_.load()};
  }

 private:
  static void onRead(pa_stream* stream, size_t bytes, void* self);
  static void onState(pa_stream* stream, void* self);
  static void onMoved(pa_stream* stream, void* self);
  static void onSuspended(pa_stream* stream, void* self);
  static void onOverflow(pa_stream* stream, void* self);
  static void onTimingUpdate(pa_stream* stream, void* self);
  // Whether the stream's first audio must wait for timing that tells its age (asks for it).
  bool holdForTiming(pa_stream* stream);
  void deliver(const float* samples, int64_t frames, uint64_t ageNanos);
  // How long before now the frame at the stream's read position was captured.
  uint64_t readPositionAge(pa_stream* stream, int64_t frames, int64_t queuedAfter) const;
  void reportConfigurationChange();

  PulseAudioSystem& system_;
  DeviceId device_;
  std::string sourceName_;
  uint32_t playback_;
  StreamFormat format_;
  SampleClock clock_;          // main-loop thread only
  uint64_t startedNanos_ = 0;  // main-loop thread only
  // The first block waits for timing that was taken after its audio existed; main-loop thread.
  bool firstBlockDelivered_ = false;
  uint64_t heldSinceNanos_ = 0;  // when the first audio was held back for that timing; 0: not yet
  std::vector<float> zeros_;     // silence for holes, sized at open
  pa_stream* stream_ = nullptr;  // under the main-loop lock
  CaptureSink* sink_ = nullptr;  // under the main-loop lock
  std::function<void()> onConfigurationChange_;
  bool changeReported_ = false;  // under the main-loop lock
  // Lets a configuration report already posted to the listener thread do nothing once the stream
  // stopped; stop() waits for a report that is running.
  struct Gate {
    std::recursive_mutex lock;
    bool alive = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<int64_t> framesDelivered_{0};
  std::atomic<int64_t> overflows_{0};
  std::atomic<int64_t> holeFrames_{0};
  std::atomic<int64_t> reanchors_{0};
  std::atomic<int64_t> lostFrames_{0};
  std::atomic<int64_t> slewNanos_{0};
};

// ---- PulseAudioSystem

tev::Result<std::unique_ptr<AudioSystem>, AudioError> PulseAudioSystem::create(
    const std::string& name) {
  std::unique_ptr<PulseAudioSystem> system(new PulseAudioSystem());
  PulseAudioSystem* raw = system.get();
  // A restarted server is connected to again; what it says then is read afresh.
  auto loop = PulseLoop::create(name, PulseLoop::Reconnect::on,
                                [raw](pa_context* context) { raw->onConnected(context); });
  if (!loop) return tev::fail(loop.error());
  system->loop_ = std::move(*loop);
  // The captures are lost with their connection, and can be opened again once it is back.
  auto captureLoop = PulseLoop::create(
      name, PulseLoop::Reconnect::on,
      [raw, connectedBefore = false](pa_context*) mutable {
        if (std::exchange(connectedBefore, true)) {
          raw->post({DeviceEventKind::SoundServerBack, {}, 0});
        }
      },
      [raw] {
        raw->post({DeviceEventKind::SoundServerLost, {}, 0});
      });
  if (!captureLoop) return tev::fail(captureLoop.error());
  system->captureLoop_ = std::move(*captureLoop);
  return std::unique_ptr<AudioSystem>(std::move(system));
}

void PulseAudioSystem::onConnected(pa_context* context) {
  pa_context_set_subscribe_callback(context, &PulseAudioSystem::onSubscription, this);
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
      PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_MODULE |
      PA_SUBSCRIPTION_MASK_SOURCE);
  pa_operation* subscribe = pa_context_subscribe(context, mask, nullptr, nullptr);
  if (subscribe) pa_operation_unref(subscribe);
  refreshServer(context);
  // Sink indexes are the server's own: a new server numbers them anew.
  lastSinks_.clear();
  appearedSinks_.clear();
  othersRecordings_.clear();
  pa_operation* sinks = pa_context_get_sink_info_list(
      context,
      [](pa_context*, const pa_sink_info* info, int eol, void* self) {
        if (eol || !info) return;
        static_cast<PulseAudioSystem*>(self)->lastSinks_[info->index] = sinkFacts(info);
      },
      this);
  if (sinks) pa_operation_unref(sinks);
  // After a reconnection the programs' streams are new to whoever follows them.
  if (std::exchange(connectedBefore_, true)) {
    post({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  }
}

PulseAudioSystem::~PulseAudioSystem() {
  // Stops the main loops before the listener thread goes; the streams' first.
  captureLoop_.reset();
  loop_.reset();
}

void PulseAudioSystem::post(DeviceEvent event) {
  listenerThread_.post([this, event = std::move(event)] { listeners_.dispatch(event); });
}

void PulseAudioSystem::onSubscription(pa_context* context, pa_subscription_event_type_t type,
                                      uint32_t index, void* self) {
  auto* system = static_cast<PulseAudioSystem*>(self);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    system->refreshServer(context);
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    // New, gone or changed (moved, corked, volume): the listeners compare for themselves.
    system->post({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  } else if (facility == PA_SUBSCRIPTION_EVENT_MODULE) {
    // A loopback or a virtual source loaded or unloaded.
    system->post({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
    system->recordingChanged(context, kind, index);
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      system->lastSinks_.erase(index);
    } else {
      system->refreshSink(context, index, kind == PA_SUBSCRIPTION_EVENT_NEW);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW) {
    system->sourceAppeared(context, index);
  }
}

void PulseAudioSystem::sourceAppeared(pa_context* context, uint32_t index) {
  // The default may name a device that is not there (a server that restarts keeps the name it
  // was given; its devices come a moment later): its appearance is a change of the default
  // device as far as a capture is concerned.
  pa_operation* operation = pa_context_get_source_info_by_index(
      context, index,
      [](pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* system = static_cast<PulseAudioSystem*>(self);
        if (eol || !info || !info->name || !system->lastServer_) return;
        if (system->lastServer_->defaultSource == info->name) {
          system->post({DeviceEventKind::DefaultInputChanged, info->name, 0});
        }
      },
      this);
  if (operation) pa_operation_unref(operation);
}

void PulseAudioSystem::recordingChanged(pa_context* context, uint32_t kind, uint32_t index) {
  // Another program's recording may play a monitor on or feed a microphone from it, which
  // changes whose streams are heard. This program's own captures come and go with every stream
  // it follows: they change nothing, and must not set the followers going again.
  if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    if (othersRecordings_.erase(index) > 0) post({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
    return;
  }
  pa_operation* operation = pa_context_get_source_output_info(
      context, index,
      [](pa_context* context, const pa_source_output_info* info, int eol, void* self) {
        auto* system = static_cast<PulseAudioSystem*>(self);
        // This program's captures run on a connection of their own: its process tells them.
        if (eol || !info || info->client == pa_context_get_index(context) ||
            streamPid(info->proplist) == static_cast<int32_t>(::getpid())) {
          return;
        }
        system->othersRecordings_.insert(info->index);
        system->post({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
      },
      this);
  if (operation) pa_operation_unref(operation);
}

void PulseAudioSystem::refreshServer(pa_context* context) {
  pa_operation* operation = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* self) {
        auto* system = static_cast<PulseAudioSystem*>(self);
        if (!info) return;
        ServerFacts now{info->default_sink_name ? info->default_sink_name : "",
                        info->default_source_name ? info->default_source_name : ""};
        if (system->lastServer_) {
          if (system->lastServer_->defaultSource != now.defaultSource) {
            system->post({DeviceEventKind::DefaultInputChanged, now.defaultSource, 0});
          }
          if (system->lastServer_->defaultSink != now.defaultSink) {
            system->post({DeviceEventKind::DefaultOutputChanged, now.defaultSink, 0});
          }
        }
        system->lastServer_ = std::move(now);
      },
      this);
  if (operation) pa_operation_unref(operation);
}

void PulseAudioSystem::refreshSink(pa_context* context, uint32_t index, bool appeared) {
  if (appeared) appearedSinks_.insert(index);
  pa_operation* operation = pa_context_get_sink_info_by_index(
      context, index,
      [](pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* system = static_cast<PulseAudioSystem*>(self);
        if (eol || !info) return;
        SinkFacts now = sinkFacts(info);
        // The default output coming (back) is a change of it, as the default input's is.
        if (system->appearedSinks_.erase(info->index) > 0 && system->lastServer_ &&
            system->lastServer_->defaultSink == now.name) {
          system->post({DeviceEventKind::DefaultOutputChanged, now.name, 0});
        }
        const auto known = system->lastSinks_.find(info->index);
        if (known != system->lastSinks_.end()) {
          if (std::fabs(known->second.rate - now.rate) > 0) {
            system->post({DeviceEventKind::OutputRateChanged, now.name, now.rate});
          }
          if (known->second.activePort != now.activePort) {
            system->post({DeviceEventKind::DataSourceChanged, now.name, 0});
          }
        }
        system->lastSinks_[info->index] = std::move(now);
      },
      this);
  if (operation) pa_operation_unref(operation);
}

std::optional<PulseAudioSystem::ServerFacts> PulseAudioSystem::serverFacts() {
  struct Query {
    PulseLoop* loop;
    std::optional<ServerFacts> facts;
  } query{loop_.get(), std::nullopt};
  const bool done = loop_->run(
      [&](pa_context* context) {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
              auto* query = static_cast<Query*>(data);
              if (info) {
                query->facts =
                    ServerFacts{info->default_sink_name ? info->default_sink_name : "",
                                info->default_source_name ? info->default_source_name : ""};
              }
              query->loop->signal();
            },
            &query);
      },
      "a request for the server's defaults");
  return done ? query.facts : std::nullopt;
}

std::optional<SinkFacts> PulseAudioSystem::sink(const DeviceId& name) {
  struct Query {
    PulseLoop* loop;
    std::optional<SinkFacts> facts;
  } query{loop_.get(), std::nullopt};
  const bool done = loop_->run(
      [&](pa_context* context) {
        return pa_context_get_sink_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info) query->facts = sinkFacts(info);
              if (eol) query->loop->signal();
            },
            &query);
      },
      "a request for an output device");
  return done ? query.facts : std::nullopt;
}

std::optional<SourceFacts> PulseAudioSystem::source(const DeviceId& name) {
  struct Query {
    PulseLoop* loop;
    std::optional<SourceFacts> facts;
  } query{loop_.get(), std::nullopt};
  const bool done = loop_->run(
      [&](pa_context* context) {
        return pa_context_get_source_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info) query->facts = sourceFacts(info);
              if (eol) query->loop->signal();
            },
            &query);
      },
      "a request for an input device");
  return done ? query.facts : std::nullopt;
}

std::optional<DeviceId> PulseAudioSystem::defaultInputDevice() {
  const auto facts = serverFacts();
  if (!facts || facts->defaultSource.empty()) return std::nullopt;
  // When the last microphone goes, the server falls back to a monitor of an output: that is the
  // other side's audio, not a microphone.
  const auto found = source(facts->defaultSource);
  if (!found || found->isMonitor) return std::nullopt;
  return facts->defaultSource;
}

std::optional<DeviceId> PulseAudioSystem::defaultOutputDevice() {
  const auto facts = serverFacts();
  if (!facts || facts->defaultSink.empty()) return std::nullopt;
  if (!sink(facts->defaultSink)) return std::nullopt;
  return facts->defaultSink;
}

std::optional<std::string> PulseAudioSystem::deviceName(const DeviceId& device) {
  if (const auto found = source(device); found && !found->isMonitor) {
    return found->description.empty() ? std::nullopt : std::optional(found->description);
  }
  if (const auto found = sink(device)) {
    return found->description.empty() ? std::nullopt : std::optional(found->description);
  }
  return std::nullopt;
}

std::optional<double> PulseAudioSystem::nominalSampleRate(const DeviceId& output) {
  const auto found = sink(output);
  if (!found || !(found->rate > 0)) return std::nullopt;
  return found->rate;
}

bool PulseAudioSystem::hasDataSource(const DeviceId& output) {
  const auto found = sink(output);
  return found && found->hasPorts;
}

bool PulseAudioSystem::isBuiltInSpeaker(const DeviceId& output) {
  const auto found = sink(output);
  if (!found) return false;
  const bool builtIn = found->formFactor == "internal" || found->formFactor == "speaker";
  if (!builtIn) return false;
  // A built-in card plays through its speaker unless another port (headphones, line out) is on.
  return !found->hasPorts || found->speakerPort;
}

std::optional<ListenerId> PulseAudioSystem::addListener(DeviceEventKind kind,
                                                        std::optional<DeviceId> device,
                                                        DeviceListener callback) {
  return listeners_.addFor(*this, kind, std::move(device), std::move(callback));
}

void PulseAudioSystem::removeListener(ListenerId id) { listeners_.remove(id); }

tev::Result<std::unique_ptr<CaptureStream>, AudioError> PulseAudioSystem::openInput(
    const DeviceId& input) {
  const auto found = source(input);
  if (!found) return tev::fail(AudioError{AudioErrorCode::NoDevice, "no input device " + input});
  const StreamFormat format{found->rate, found->channels};
  if (format.channels == 0 || format.channels > kMaxChannels) {
    return tev::fail(AudioError{AudioErrorCode::Unsupported, "unusable channel count"});
  }
  return std::unique_ptr<CaptureStream>(
      std::make_unique<PulseCaptureStream>(*this, input, found->name, format));
}

tev::Result<std::unique_ptr<CaptureStream>, AudioError> PulseAudioSystem::openMonitor(
    const DeviceId& output) {
  const auto found = sink(output);
  if (!found || found->monitorSource.empty()) {
    return tev::fail(AudioError{AudioErrorCode::NoDevice, "no output device " + output});
  }
  // Stereo, like a tap of the whole output; the server downmixes wider layouts for us.
  const StreamFormat format{found->rate, 2};
  return std::unique_ptr<CaptureStream>(
      std::make_unique<PulseCaptureStream>(*this, output, found->monitorSource, format));
}

std::optional<std::vector<PlaybackStream>> PulseAudioSystem::playbackStreams() {
  return heardPlaybackStreams(*loop_);
}

tev::Result<std::unique_ptr<CaptureStream>, AudioError> PulseAudioSystem::openPlayback(
    const PlaybackStream& stream, double sampleRate) {
  const auto found = sink(stream.output);
  if (!found || found->monitorSource.empty() || stream.id >= PA_INVALID_INDEX) {
    return tev::fail(AudioError{AudioErrorCode::NoDevice, "no output device " + stream.output});
  }
  const StreamFormat format{sampleRate, 2};
  return std::unique_ptr<CaptureStream>(std::make_unique<PulseCaptureStream>(
      *this, stream.output, found->monitorSource, format, static_cast<uint32_t>(stream.id)));
}

// ---- PulseCaptureStream

tev::Result<void, AudioError> PulseCaptureStream::start(
    CaptureSink& sink, std::function<void()> onConfigurationChange) {
  PulseLoop& loop = system_.captureLoop();
  PulseLoop::Lock lock(loop);
  if (stream_) return {};
  if (!(format_.sampleRate >= 1) || format_.sampleRate > PA_RATE_MAX) {
    return tev::fail(AudioError{AudioErrorCode::Unsupported, "unusable sample rate"});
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
  sink_ = &sink;
  onConfigurationChange_ = std::move(onConfigurationChange);
  changeReported_ = false;
  clock_ = SampleClock(format_.sampleRate);
  startedNanos_ = hostNowNanos();
  firstBlockDelivered_ = false;
  heldSinceNanos_ = 0;
  gate_ = std::make_shared<Gate>();
  gate_->alive = true;
  pa_stream_set_state_callback(stream, &PulseCaptureStream::onState, this);
  pa_stream_set_read_callback(stream, &PulseCaptureStream::onRead, this);
  pa_stream_set_moved_callback(stream, &PulseCaptureStream::onMoved, this);
  pa_stream_set_suspended_callback(stream, &PulseCaptureStream::onSuspended, this);
  pa_stream_set_overflow_callback(stream, &PulseCaptureStream::onOverflow, this);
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
  PulseLoop& loop = system_.captureLoop();
  PulseLoop::Lock lock(loop);
  if (!stream_) return;
  // Callbacks run only under the main-loop lock, which we hold: once they are cleared no
  // callback of this stream can run again.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  sink_ = nullptr;
}

void PulseCaptureStream::deliver(const float* samples, int64_t frames, uint64_t ageNanos) {
  if (frames <= 0 || !sink_) return;
  CaptureBlock block;
  block.samples = samples;
  block.frames = frames;
  block.channels = format_.channels;
  const uint64_t now = hostNowNanos();
  // A stream's first burst may hold what its source buffered before the stream began, but no
  // more than a source buffers: a server that wakes from a stop renders all it missed at once
  // and reports that backlog as the stream's latency.
  const uint64_t oldest = (now > startedNanos_ ? now - startedNanos_ : 0) + kLongestBurstNanos;
  const SampleClock::Placement placed = clock_.stamp(frames, now, std::min(ageNanos, oldest));
  firstBlockDelivered_ = true;
  // Audio that never reached us (a server that could not keep up dropped it) is silence where
  // it went missing, so that what follows lands at its own time.
  for (int64_t done = 0; done < placed.silenceFrames;) {
    const int64_t piece = std::min(kZeroFrames, placed.silenceFrames - done);
    CaptureBlock silence;
    silence.samples = zeros_.data();
    silence.frames = piece;
    silence.channels = format_.channels;
    silence.hostNanos = placed.silenceHostNanos + clock_.ageOfQueued(done, 0);
    sink_->onCapture(silence);
    done += piece;
  }
  block.hostNanos = placed.hostNanos;
  reanchors_.store(clock_.reanchors(), std::memory_order_relaxed);
  lostFrames_.store(clock_.silenceFrames(), std::memory_order_relaxed);
  slewNanos_.store(clock_.slewNanos(), std::memory_order_relaxed);
  framesDelivered_.fetch_add(frames, std::memory_order_relaxed);
  sink_->onCapture(block);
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
  return clock_.ageOfQueued(frames, queuedAfter);
}

// Real-time path: no allocation, no logging, no control calls but the one request of a stream
// whose first audio waits for its timing.
void PulseCaptureStream::onRead(pa_stream* stream, size_t, void* self) {
  auto* capture = static_cast<PulseCaptureStream*>(self);
  if (!capture->firstBlockDelivered_) {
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
    if (data) {
      capture->deliver(static_cast<const float*>(data), frames, age);
    } else {
      // A hole: the server lost data. Hand over counted silence so the sample clock stays true.
      capture->holeFrames_.fetch_add(frames, std::memory_order_relaxed);
      for (int64_t done = 0; done < frames;) {
        const int64_t piece = std::min(kZeroFrames, frames - done);
        const uint64_t before = capture->clock_.ageOfQueued(done, 0);
        capture->deliver(capture->zeros_.data(), piece, age > before ? age - before : 0);
        done += piece;
      }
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
  capture->system_.captureLoop().signal();
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    capture->reportConfigurationChange();
  }
}

void PulseCaptureStream::onMoved(pa_stream*, void* self) {
  static_cast<PulseCaptureStream*>(self)->reportConfigurationChange();
}

void PulseCaptureStream::onSuspended(pa_stream*, void* self) {
  // Nothing arrives while suspended; the next data starts a new anchor.
  static_cast<PulseCaptureStream*>(self)->clock_.requestReanchor();
}

void PulseCaptureStream::onTimingUpdate(pa_stream* stream, void* self) {
  // Reads what waited for the stream's first timing update; later updates find little or
  // nothing queued.
  onRead(stream, 0, self);
}

void PulseCaptureStream::onOverflow(pa_stream*, void* self) {
  auto* capture = static_cast<PulseCaptureStream*>(self);
  capture->overflows_.fetch_add(1, std::memory_order_relaxed);
  capture->clock_.requestReanchor();
}

void PulseCaptureStream::reportConfigurationChange() {
  // Only streams that were running report, once each; the report runs on the listener thread
  // and is dropped when the stream stopped meanwhile.
  if (changeReported_ || !onConfigurationChange_) return;
  changeReported_ = true;
  system_.listenerThread().post([gate = gate_, callback = onConfigurationChange_] {
    std::lock_guard guard(gate->lock);
    if (gate->alive) callback();
  });
}

}  // namespace

tev::Result<std::unique_ptr<AudioSystem>, AudioError> createPulseAudioSystem(
    const std::string& applicationName) {
  return PulseAudioSystem::create(applicationName);
}

}  // namespace tev::audio
