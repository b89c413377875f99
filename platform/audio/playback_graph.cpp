#include "platform/audio/playback_graph.h"

#include <algorithm>

namespace tev::audio {
namespace {

using Stream = PlaybackGraph::Stream;
constexpr uint32_t kNone = PlaybackGraph::kNone;

bool ownedBySameProgram(const Stream& a, const Stream& b) {
  return (a.client != kNone && a.client == b.client) || (a.pid > 0 && a.pid == b.pid);
}

}  // namespace

std::set<uint32_t> unheardOutputs(const PlaybackGraph& graph) {
  std::set<uint32_t> unheard;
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

}  // namespace tev::audio
