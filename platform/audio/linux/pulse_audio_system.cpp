// PulseAudio backend (PipeWire serves the same client API through pipewire-pulse).
//
// One threaded main loop per AudioSystem. Control calls take the main-loop lock, start an
// operation and wait for its callback; the capture streams' read callbacks run on the main-loop
// thread and only hand frames to their sinks. Server events (subscriptions) are turned into
// DeviceEvents on the main-loop thread and delivered on the listener thread, so that listeners
// may call back into the system.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/linux/pulse_capture_stream.h"
#include "platform/audio/linux/pulse_loop.h"
#include "platform/audio/linux/pulse_playback_graph.h"
#include "platform/audio/linux/pulse_properties.h"
#include "platform/audio/listener_registry.h"

namespace tev::audio {
namespace {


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
            // A stream that plays the microphone on is left out only while it is the one
            // recorded: the system track reads its streams again.
            system->post({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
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
  // A format no stream can take is refused when the stream starts: the caller reads it first.
  const StreamFormat format{found->rate, found->channels};
  return std::unique_ptr<CaptureStream>(
      makePulseCaptureStream(captureLoop(), listenerThread(), input, found->name, format));
}

tev::Result<std::unique_ptr<CaptureStream>, AudioError> PulseAudioSystem::openMonitor(
    const DeviceId& output) {
  const auto found = sink(output);
  if (!found || found->monitorSource.empty()) {
    return tev::fail(AudioError{AudioErrorCode::NoDevice, "no output device " + output});
  }
  // Stereo, like a tap of the whole output; the server downmixes wider layouts for us.
  const StreamFormat format{found->rate, 2};
  return std::unique_ptr<CaptureStream>(makePulseCaptureStream(
      captureLoop(), listenerThread(), output, found->monitorSource, format));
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
  return makePulseCaptureStream(captureLoop(), listenerThread(), stream.output,
                                found->monitorSource, format, static_cast<uint32_t>(stream.id));
}

}  // namespace

tev::Result<std::unique_ptr<AudioSystem>, AudioError> createPulseAudioSystem(
    const std::string& applicationName) {
  return PulseAudioSystem::create(applicationName);
}

}  // namespace tev::audio
