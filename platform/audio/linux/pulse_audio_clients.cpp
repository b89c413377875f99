#include <pulse/pulseaudio.h>

#include <charconv>
#include <set>

#include "platform/audio/audio_clients.h"
#include "platform/audio/linux/pulse_loop.h"
#include "platform/audio/linux/pulse_properties.h"

namespace tev::audio {
namespace {

ClientStream describeStream(const pa_proplist* properties) {
  ClientStream stream;
  stream.pid = streamPid(properties);
  stream.binary = property(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
  stream.desktopId = property(properties, PA_PROP_APPLICATION_ID);
  stream.flatpakId = property(properties, "pipewire.access.portal.app_id");
  return stream;
}

class PulseAudioClients final : public AudioClients {
 public:
  explicit PulseAudioClients(std::string name) : name_(std::move(name)) {}

  tev::Result<std::vector<ClientStream>, AudioError> streams() override {
    if (!loop_) {
      auto created = PulseLoop::create(name_, PulseLoop::Reconnect::off);
      if (!created) return tev::fail(created.error());
      loop_ = std::move(*created);
    }
    Query query{loop_.get(), {}, {}};
    const bool done =
        list<pa_source_info, takeMonitor>(query, pa_context_get_source_info_list,
                                          "the list of sources") &&
        list<pa_source_output_info, takeRecording>(query, pa_context_get_source_output_info_list,
                                                   "the list of recording streams") &&
        list<pa_sink_input_info, takePlayback>(query, pa_context_get_sink_input_info_list,
                                               "the list of playback streams");
    if (!done) {
      loop_.reset();  // the connection broke: the next call connects anew
      return tev::fail(AudioError{AudioErrorCode::Server, "the sound server did not answer"});
    }
    return std::move(query.streams);
  }

 private:
  struct Query {
    PulseLoop* loop;
    std::set<uint32_t> monitors;
    std::vector<ClientStream> streams;
  };

  template <class Info>
  using ListRequest = pa_operation* (*)(pa_context*, void (*)(pa_context*, const Info*, int, void*),
                                        void*);

  // Lists one kind of the server's objects, handing each to Take; the list's end wakes the run.
  template <class Info, void (*Take)(Query&, const Info&)>
  bool list(Query& query, ListRequest<Info> request, const char* what) {
    return loop_->run(
        [&](pa_context* context) {
          return request(
              context,
              [](pa_context*, const Info* info, int eol, void* data) {
                auto* query = static_cast<Query*>(data);
                if (!eol && info) Take(*query, *info);
                if (eol) query->loop->signal();
              },
              &query);
        },
        what);
  }

  static void takeMonitor(Query& query, const pa_source_info& info) {
    if (info.monitor_of_sink != PA_INVALID_INDEX) query.monitors.insert(info.index);
  }

  // Streams recording from a sink's monitor capture what plays, not a microphone.
  static void takeRecording(Query& query, const pa_source_output_info& info) {
    if (info.corked || query.monitors.contains(info.source)) return;
    ClientStream stream = describeStream(info.proplist);
    stream.input = true;
    query.streams.push_back(std::move(stream));
  }

  static void takePlayback(Query& query, const pa_sink_input_info& info) {
    if (info.corked) return;
    ClientStream stream = describeStream(info.proplist);
    stream.output = true;
    query.streams.push_back(std::move(stream));
  }

  std::string name_;
  std::unique_ptr<PulseLoop> loop_;
};

}  // namespace

std::string property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

int32_t pidProperty(const pa_proplist* properties, const char* key) {
  const std::string text = property(properties, key);
  if (text.empty() || text.size() > 10) return -1;
  int32_t pid = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return -1;
  return pid;
}

int32_t streamPid(const pa_proplist* properties) {
  const int32_t pid = pidProperty(properties, "pipewire.sec.pid");
  return pid > 0 ? pid : pidProperty(properties, PA_PROP_APPLICATION_PROCESS_ID);
}

std::unique_ptr<AudioClients> createPulseAudioClients(const std::string& name) {
  return std::make_unique<PulseAudioClients>(name);
}

}  // namespace tev::audio
