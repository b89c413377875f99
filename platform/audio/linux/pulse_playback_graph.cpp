// Reading the playback graph: the outputs, inputs, modules and streams the server reports, and
// from them the programs' streams that are heard.
#include "platform/audio/linux/pulse_playback_graph.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/audio/linux/pulse_loop.h"
#include "platform/audio/linux/pulse_properties.h"
#include "platform/audio/playback_graph.h"

namespace tev::audio {
namespace {

// PipeWire's mark of the nodes that make up one filter (its output and the streams it plays).
constexpr const char* kLinkGroup = "node.link-group";

}  // namespace

namespace {

struct Query {
  PulseLoop* loop;
  std::map<uint32_t, std::string> sinks;
  std::vector<PlaybackStream> streams;  // beside `graph.playbacks`; no output: not listed
  PlaybackGraph graph;
  bool failed = false;  // a list ended in an error: what it gave is not all there is
};

template <class Info>
using ListRequest = pa_operation* (*)(pa_context*, void (*)(pa_context*, const Info*, int, void*),
                                      void*);

// Lists one kind of the server's objects, handing each to Take. False when the server did not
// answer in time or the list ended in an error.
template <class Info, void (*Take)(Query&, const Info&)>
bool list(Query& query, ListRequest<Info> request, const char* what) {
  const bool done = query.loop->run(
      [&](pa_context* context) {
        // This program's own connection: its recordings of monitors change nothing.
        query.graph.ownClient = pa_context_get_index(context);
        return request(
            context,
            [](pa_context*, const Info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info) Take(*query, *info);
              if (eol < 0) query->failed = true;
              if (eol) query->loop->signal();
            },
            &query);
      },
      what);
  return done && !query.failed;
}

void takeSink(Query& query, const pa_sink_info& info) {
  if (!info.name) return;
  query.sinks[info.index] = info.name;
  query.graph.sinks.push_back({info.index, info.owner_module, property(info.proplist, kLinkGroup)});
}

void takeSource(Query& query, const pa_source_info& info) {
  query.graph.sources.push_back(
      {info.index, info.monitor_of_sink, info.owner_module, info.name ? info.name : ""});
}

void takeModule(Query& query, const pa_module_info& info) {
  if (info.name) {
    query.graph.modules.push_back({info.name, info.argument ? info.argument : "", info.index});
  }
}

void takeRecording(Query& query, const pa_source_output_info& info) {
  query.graph.recordings.push_back(
      {info.source, info.owner_module, info.client, streamPid(info.proplist)});
}

void takePlayback(Query& query, const pa_sink_input_info& info) {
  const int32_t pid = streamPid(info.proplist);
  query.graph.playbacks.push_back(
      {info.sink, info.owner_module, info.client, pid, property(info.proplist, kLinkGroup)});
  const auto sink = query.sinks.find(info.sink);
  PlaybackStream stream;
  stream.id = info.index;
  if (sink != query.sinks.end()) stream.output = sink->second;
  stream.pid = pid;
  query.streams.push_back(std::move(stream));
}

// The server's default input: the microphone this program records.
bool readDefaultInput(Query& query) {
  return query.loop->run(
      [&](pa_context* context) {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
              auto* query = static_cast<Query*>(data);
              if (info && info->default_source_name) {
                query->graph.defaultInput = info->default_source_name;
              }
              query->loop->signal();
            },
            &query);
      },
      "the server's defaults");
}

}  // namespace

std::optional<std::vector<PlaybackStream>> heardPlaybackStreams(PulseLoop& loop) {
  Query query{&loop, {}, {}, {}};
  query.graph.ownPid = static_cast<int32_t>(::getpid());
  const bool read =
      readDefaultInput(query) &&
      list<pa_sink_info, takeSink>(query, pa_context_get_sink_info_list,
                                   "the list of output devices") &&
      list<pa_source_info, takeSource>(query, pa_context_get_source_info_list,
                                       "the list of input devices") &&
      list<pa_module_info, takeModule>(query, pa_context_get_module_info_list,
                                       "the list of modules") &&
      list<pa_source_output_info, takeRecording>(query, pa_context_get_source_output_info_list,
                                                 "the list of recording streams") &&
      list<pa_sink_input_info, takePlayback>(query, pa_context_get_sink_input_info_list,
                                             "the list of playback streams");
  if (!read) return std::nullopt;
  std::vector<PlaybackStream> heard;
  for (const size_t at : heardPlaybacks(query.graph)) {
    if (!query.streams[at].output.empty()) heard.push_back(std::move(query.streams[at]));
  }
  return heard;
}

}  // namespace tev::audio
