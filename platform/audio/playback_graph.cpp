#include "platform/audio/playback_graph.h"

#include <algorithm>
#include <map>
#include <utility>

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

const PlaybackGraph::Source* sourceAt(const PlaybackGraph& graph, uint32_t index) {
  const auto found = std::find_if(graph.sources.begin(), graph.sources.end(),
                                  [&](const PlaybackGraph::Source& s) { return s.index == index; });
  return found == graph.sources.end() ? nullptr : &*found;
}

const PlaybackGraph::Source* sourceNamed(const PlaybackGraph& graph, const std::string& name) {
  if (name.empty()) return nullptr;
  const auto found = std::find_if(graph.sources.begin(), graph.sources.end(),
                                  [&](const PlaybackGraph::Source& s) { return s.name == name; });
  return found == graph.sources.end() ? nullptr : &*found;
}

// The input a module's arguments say it reads; empty for modules that read none.
std::string argumentSource(const PlaybackGraph::Module& module) {
  if (module.name == "module-remap-source" || module.name == "module-virtual-source") {
    return argumentValue(module.argument, "master");
  }
  if (module.name == "module-loopback") return argumentValue(module.argument, "source");
  return {};
}

// The input a module reads now: its own recording stream's, which follows a move by hand. Its
// arguments tell only while that stream is not linked yet (PipeWire links it in the background).
const PlaybackGraph::Source* moduleSource(const PlaybackGraph& graph, uint32_t module) {
  if (module == kNone) return nullptr;
  for (const Stream& recording : graph.recordings) {
    if (recording.client != kNone || recording.ownerModule != module) continue;
    if (const auto* source = sourceAt(graph, recording.device)) return source;
  }
  for (const auto& loaded : graph.modules) {
    if (loaded.index == module) return sourceNamed(graph, argumentSource(loaded));
  }
  return nullptr;
}

bool linked(const PlaybackGraph& graph, const PlaybackGraph::Module& module) {
  return module.index != kNone && std::any_of(graph.recordings.begin(), graph.recordings.end(),
                                              [&](const Stream& recording) {
                                                return recording.client == kNone &&
                                                       recording.ownerModule == module.index &&
                                                       sourceAt(graph, recording.device);
                                              });
}

// The outputs whose monitor is played on elsewhere or feeds an input, judged one hop at a time.
std::set<uint32_t> playedOnOrFeedingInputs(const PlaybackGraph& graph) {
  std::set<uint32_t> unheard;
  for (const auto& module : graph.modules) {
    // A linked module is judged by the stream it records now, below.
    if (linked(graph, module)) continue;
    const auto* read = sourceNamed(graph, argumentSource(module));
    if (read && read->monitorOf != kNone) unheard.insert(read->monitorOf);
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

// Where the sound of streams and inputs comes from: the programs' own streams and the inputs
// that are no copy of anything (a sound card's microphone), each one origin.
class Origins {
 public:
  using Set = std::set<uint64_t>;

  explicit Origins(const PlaybackGraph& graph) : graph_(graph) {}

  Set ofStream(size_t at) {
    return traced(streamOrigin(at), [&] {
      const Stream& stream = graph_.playbacks[at];
      Set found;
      const auto filtered = filterOutputs(graph_, stream);
      const bool modulesOwn = stream.client == kNone && stream.ownerModule != kNone;
      if (!filtered.empty()) {
        // A filter's re-play carries what is played into the outputs it made.
        for (const uint32_t output : filtered) merge(found, ofOutput(output));
      } else if (const auto* read =
                     modulesOwn ? moduleSource(graph_, stream.ownerModule) : nullptr) {
        found = ofSource(*read);  // a loopback plays what it reads
      } else {
        found.insert(streamOrigin(at));
      }
      return found;
    });
  }

  Set ofSource(const PlaybackGraph::Source& source) {
    return traced(sourceOrigin(source.index), [&] {
      if (source.monitorOf != kNone) return ofOutput(source.monitorOf);
      // A remapped or virtual input carries what its module reads.
      if (const auto* master = moduleSource(graph_, source.ownerModule)) return ofSource(*master);
      return Set{sourceOrigin(source.index)};
    });
  }

  static uint64_t streamOrigin(size_t at) { return (uint64_t{1} << 32) | at; }

  // The streams whose sound the stream at `at` plays again: those played into a filter's
  // outputs, or into the output whose monitor a loopback reads. None for a program's own stream.
  std::vector<size_t> playsAgain(size_t at) const {
    const Stream& stream = graph_.playbacks[at];
    std::vector<uint32_t> outputs = filterOutputs(graph_, stream);
    if (outputs.empty() && stream.client == kNone) {
      const auto* read = moduleSource(graph_, stream.ownerModule);
      // Through remapped inputs to the monitor they read, if any; a loop of them ends.
      for (int hops = 0; read && read->monitorOf == kNone && hops < 16; ++hops) {
        read = moduleSource(graph_, read->ownerModule);
      }
      if (read && read->monitorOf != kNone) outputs.push_back(read->monitorOf);
    }
    std::vector<size_t> streams;
    for (size_t other = 0; other < graph_.playbacks.size(); ++other) {
      const bool into = std::find(outputs.begin(), outputs.end(), graph_.playbacks[other].device) !=
                        outputs.end();
      if (into && other != at) streams.push_back(other);
    }
    return streams;
  }

 private:
  static uint64_t sourceOrigin(uint32_t index) { return index; }
  static void merge(Set& into, const Set& more) { into.insert(more.begin(), more.end()); }

  Set ofOutput(uint32_t output) {
    Set found;
    for (size_t at = 0; at < graph_.playbacks.size(); ++at) {
      if (graph_.playbacks[at].device == output) merge(found, ofStream(at));
    }
    return found;
  }

  // A loop of modules ends where it began. What was traced whole is remembered, so that sound
  // fanned out and joined again is traced once per node; what a loop cut short is not.
  template <class Trace>
  Set traced(uint64_t node, const Trace& trace) {
    if (const auto known = done_.find(node); known != done_.end()) return known->second;
    if (!visiting_.insert(node).second) {
      cut_ = true;
      return {};
    }
    const bool cutBefore = std::exchange(cut_, false);
    Set found = trace();
    visiting_.erase(node);
    if (!cut_) done_[node] = found;
    cut_ = cut_ || cutBefore;
    return found;
  }

  const PlaybackGraph& graph_;
  std::set<uint64_t> visiting_;
  std::map<uint64_t, Set> done_;
  bool cut_ = false;
};

// The inputs this program records as its microphone.
std::vector<const PlaybackGraph::Source*> recordedMicrophones(const PlaybackGraph& graph) {
  std::vector<const PlaybackGraph::Source*> found;
  const auto add = [&](const PlaybackGraph::Source* source) {
    // A monitor is the other side's audio even where the server falls back to one as default.
    if (source && source->monitorOf == kNone &&
        std::find(found.begin(), found.end(), source) == found.end()) {
      found.push_back(source);
    }
  };
  add(sourceNamed(graph, graph.defaultInput));
  for (const Stream& recording : graph.recordings) {
    const bool own = (recording.client != kNone && recording.client == graph.ownClient) ||
                     (recording.pid > 0 && recording.pid == graph.ownPid);
    if (own) add(sourceAt(graph, recording.device));
  }
  return found;
}

// Of the streams `heard`, those to record: without a stream that carries only the microphone,
// and with one stream of each sound that several carry.
std::vector<size_t> onceEachWithoutTheMicrophone(const PlaybackGraph& graph,
                                                 const std::vector<size_t>& heard) {
  Origins origins(graph);
  Origins::Set voice;
  for (const auto* microphone : recordedMicrophones(graph)) {
    const auto more = origins.ofSource(*microphone);
    voice.insert(more.begin(), more.end());
  }
  struct Candidate {
    size_t at;
    Origins::Set carries;  // besides the microphone
    bool own;              // the program's own stream, not a copy of it
  };
  std::vector<Candidate> candidates;
  std::vector<size_t> pending(heard.rbegin(), heard.rend());
  std::set<size_t> judged;
  while (!pending.empty()) {
    const size_t at = pending.back();
    pending.pop_back();
    if (!judged.insert(at).second) continue;
    Origins::Set carries = origins.ofStream(at);
    // A stream caught in a loop of modules is judged as its own sound.
    if (carries.empty()) carries.insert(Origins::streamOrigin(at));
    const bool own = carries.size() == 1 && carries.contains(Origins::streamOrigin(at));
    const size_t before = carries.size();
    std::erase_if(carries, [&](uint64_t origin) { return voice.contains(origin); });
    if (carries.empty()) continue;
    if (carries.size() < before) {
      // The microphone mixed with other sound (both played into one null sink that is looped
      // on): the other sound is recorded from the streams that carry it there.
      const auto parts = origins.playsAgain(at);
      if (!parts.empty()) {
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
        continue;
      }
    }
    candidates.push_back({at, std::move(carries), own});
  }
  // The stream that carries most first, so that a copy of part of it adds nothing; of those that
  // carry the same, the program's own stream, then the first listed.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.at < b.at; });
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.carries.size() != b.carries.size()) return a.carries.size() > b.carries.size();
    return a.own && !b.own;
  });
  Origins::Set covered;
  std::vector<size_t> kept;
  for (const auto& candidate : candidates) {
    if (std::includes(covered.begin(), covered.end(), candidate.carries.begin(),
                      candidate.carries.end())) {
      continue;
    }
    covered.insert(candidate.carries.begin(), candidate.carries.end());
    kept.push_back(candidate.at);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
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
  return onceEachWithoutTheMicrophone(graph, heard);
}

}  // namespace tev::audio
