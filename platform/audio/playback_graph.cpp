#include "platform/audio/playback_graph.h"

#include <algorithm>
#include <map>

namespace tev::audio {
namespace {

using Stream = PlaybackGraph::Stream;
constexpr uint32_t kNone = PlaybackGraph::kNone;

bool ownedBySameProgram(const Stream& a, const Stream& b) {
  return (a.client != kNone && a.client == b.client) || (a.pid > 0 && a.pid == b.pid);
}

// The value of `key` in a module's arguments ("key=value key2=\"a b\""); empty when absent.
std::string argumentValue(const std::string& arguments, const std::string& key) {
  size_t at = 0;
  while (at < arguments.size()) {
    while (at < arguments.size() && arguments[at] == ' ') ++at;
    const size_t equals = arguments.find('=', at);
    if (equals == std::string::npos) return {};
    const std::string name = arguments.substr(at, equals - at);
    size_t end = equals + 1;
    std::string value;
    if (end < arguments.size() && (arguments[end] == '"' || arguments[end] == '\'')) {
      const char quote = arguments[end];
      const size_t close = arguments.find(quote, end + 1);
      value = arguments.substr(end + 1,
                               close == std::string::npos ? std::string::npos : close - end - 1);
      end = close == std::string::npos ? arguments.size() : close + 1;
    } else {
      const size_t space = arguments.find(' ', end);
      value = arguments.substr(end, space == std::string::npos ? std::string::npos : space - end);
      end = space == std::string::npos ? arguments.size() : space;
    }
    if (name == key) return value;
    at = end;
  }
  return {};
}

// The outputs a filter made, the stream being one that filter plays: by PulseAudio's module, or
// by PipeWire's link group (its echo canceller and filter chains name no module).
std::vector<uint32_t> filterOutputs(const PlaybackGraph& graph, const Stream& stream) {
  std::vector<uint32_t> made;
  for (const auto& sink : graph.sinks) {
    const bool sameModule = stream.client == kNone && stream.ownerModule != kNone &&
                            sink.ownerModule == stream.ownerModule;
    const bool sameGroup = !stream.linkGroup.empty() && sink.linkGroup == stream.linkGroup;
    if (sameModule || sameGroup) made.push_back(sink.index);
  }
  return made;
}

// The outputs whose monitor is played on elsewhere or feeds an input, judged one hop at a time.
std::set<uint32_t> playedOnOrFeedingInputs(const PlaybackGraph& graph) {
  std::set<uint32_t> unheard;
  for (const auto& module : graph.modules) {
    std::string read;
    if (module.name == "module-remap-source" || module.name == "module-virtual-source") {
      read = argumentValue(module.argument, "master");
    } else if (module.name == "module-loopback") {
      read = argumentValue(module.argument, "source");
    }
    if (read.empty()) continue;
    for (const auto& source : graph.sources) {
      if (source.name == read && source.monitorOf != kNone) unheard.insert(source.monitorOf);
    }
  }
  for (const Stream& recording : graph.recordings) {
    if ((recording.client != kNone && recording.client == graph.ownClient) ||
        (recording.pid > 0 && recording.pid == graph.ownPid)) {
      continue;
    }
    const auto source =
        std::find_if(graph.sources.begin(), graph.sources.end(),
                     [&](const PlaybackGraph::Source& s) { return s.index == recording.device; });
    if (source == graph.sources.end() || source->monitorOf == kNone) continue;
    const uint32_t output = source->monitorOf;
    // Played back into the very output it records (a feedback loop, or a recorder that also
    // plays its own sounds there): nothing is heard twice through it.
    const auto playsOnElsewhere = [&](const auto& sameOwner) {
      return std::any_of(graph.playbacks.begin(), graph.playbacks.end(),
                         [&](const Stream& p) { return p.device != output && sameOwner(p); });
    };
    // PulseAudio names its protocol module as the owner of every program's stream: only a
    // stream without a program is the module's own.
    if (recording.client == kNone && recording.ownerModule != kNone) {
      const uint32_t module = recording.ownerModule;
      const bool feedsSource = std::any_of(
          graph.sources.begin(), graph.sources.end(),
          [&](const auto& s) { return s.ownerModule == module && s.monitorOf == kNone; });
      if (feedsSource || playsOnElsewhere([&](const Stream& p) {
            return p.client == kNone && p.ownerModule == module;
          })) {
        unheard.insert(output);
      }
    } else if (playsOnElsewhere(
                   [&](const Stream& p) { return ownedBySameProgram(p, recording); })) {
      unheard.insert(output);
    }
  }
  return unheard;
}

}  // namespace

std::set<uint32_t> unheardOutputs(const PlaybackGraph& graph) {
  std::set<uint32_t> unheard = playedOnOrFeedingInputs(graph);
  // Where each filter output's sound goes next: the outputs its filter's re-plays land in.
  std::map<uint32_t, std::set<uint32_t>> into;
  for (const Stream& stream : graph.playbacks) {
    for (const uint32_t made : filterOutputs(graph, stream)) into[made].insert(stream.device);
  }
  // A filter whose sound lands only in outputs that are left out is left out with them; round
  // after round, so that a chain of any length is judged by its end. Each round only adds
  // outputs, so a chain that loops back on itself ends too.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [output, destinations] : into) {
      if (unheard.contains(output)) continue;
      if (std::all_of(destinations.begin(), destinations.end(),
                      [&](uint32_t next) { return unheard.contains(next); })) {
        unheard.insert(output);
        changed = true;
      }
    }
  }
  return unheard;
}

std::vector<size_t> heardPlaybacks(const PlaybackGraph& graph) {
  const std::set<uint32_t> unheard = unheardOutputs(graph);
  std::vector<size_t> heard;
  for (size_t at = 0; at < graph.playbacks.size(); ++at) {
    const Stream& stream = graph.playbacks[at];
    if (unheard.contains(stream.device)) continue;
    const auto filtered = filterOutputs(graph, stream);
    // Every stream played into a filter's output is recorded there, so its re-play is a copy;
    // when all of them are left out, the re-play is the only copy the track can hold.
    const bool replay = std::any_of(filtered.begin(), filtered.end(),
                                    [&](uint32_t sink) { return !unheard.contains(sink); });
    if (!replay) heard.push_back(at);
  }
  return heard;
}

}  // namespace tev::audio
