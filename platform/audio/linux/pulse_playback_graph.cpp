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

std::optional<std::vector<PlaybackStream>> heardPlaybackStreams(PulseLoop& loop) {
  struct Query {
    PulseLoop* loop;
    std::map<uint32_t, std::string> sinks;
    std::vector<PlaybackStream> streams;  // beside `graph.playbacks`; no output: not listed
    PlaybackGraph graph;
    bool failed = false;  // a list ended in an error: what it gave is not all there is
  } query{&loop, {}, {}, {}};
  query.graph.ownPid = static_cast<int32_t>(::getpid());
  const bool sinksListed = loop.run(
      [&](pa_context* context) {
        query.graph.ownClient = pa_context_get_index(context);
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info && info->name) {
                query->sinks[info->index] = info->name;
                query->graph.sinks.push_back(
                    {info->index, info->owner_module, property(info->proplist, kLinkGroup)});
              }
              if (eol < 0) query->failed = true;
              if (eol) query->loop->signal();
            },
            &query);
      },
      "the list of output devices");
  if (!sinksListed || query.failed) return std::nullopt;
  const bool sourcesListed = loop.run(
      [&](pa_context* context) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info) {
                query->graph.sources.push_back({info->index, info->monitor_of_sink,
                                                info->owner_module, info->name ? info->name : ""});
              }
              if (eol < 0) query->failed = true;
              if (eol) query->loop->signal();
            },
            &query);
      },
      "the list of input devices");
  if (!sourcesListed || query.failed) return std::nullopt;
  const bool modulesListed = loop.run(
      [&](pa_context* context) {
        return pa_context_get_module_info_list(
            context,
            [](pa_context*, const pa_module_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info && info->name) {
                query->graph.modules.push_back({info->name, info->argument ? info->argument : ""});
              }
              if (eol < 0) query->failed = true;
              if (eol) query->loop->signal();
            },
            &query);
      },
      "the list of modules");
  if (!modulesListed || query.failed) return std::nullopt;
  const bool recordingsListed = loop.run(
      [&](pa_context* context) {
        return pa_context_get_source_output_info_list(
            context,
            [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info) {
                query->graph.recordings.push_back(
                    {info->source, info->owner_module, info->client, streamPid(info->proplist)});
              }
              if (eol < 0) query->failed = true;
              if (eol) query->loop->signal();
            },
            &query);
      },
      "the list of recording streams");
  if (!recordingsListed || query.failed) return std::nullopt;
  const bool inputsListed = loop.run(
      [&](pa_context* context) {
        return pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
              auto* query = static_cast<Query*>(data);
              if (!eol && info) {
                const int32_t pid = streamPid(info->proplist);
                query->graph.playbacks.push_back({info->sink, info->owner_module, info->client, pid,
                                                  property(info->proplist, kLinkGroup)});
                const auto sink = query->sinks.find(info->sink);
                PlaybackStream stream;
                stream.id = info->index;
                if (sink != query->sinks.end()) stream.output = sink->second;
                stream.pid = pid;
                query->streams.push_back(std::move(stream));
              }
              if (eol < 0) query->failed = true;
              if (eol) query->loop->signal();
            },
            &query);
      },
      "the list of playback streams");
  if (!inputsListed || query.failed) return std::nullopt;
  std::vector<PlaybackStream> heard;
  for (const size_t at : heardPlaybacks(query.graph)) {
    if (!query.streams[at].output.empty()) heard.push_back(std::move(query.streams[at]));
  }
  return heard;
}

}  // namespace tev::audio
