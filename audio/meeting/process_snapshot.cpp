#include "audio/meeting/process_snapshot.h"

#include <map>
#include <string_view>

#include "audio/core/event_queue.h"

namespace TevAudio {
namespace {

// A browser's audio service sits one or two levels below the browser; a few more levels cover
// sandbox helpers (zygotes) without walking up to init for every stream.
constexpr int kBrowserAncestorLevels = 6;

std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Group {
  int32_t pid = -1;
  bool input = false;
  bool output = false;
  tev::audio::ClientStream first;  // the properties of its first stream
};

}  // namespace

std::vector<RawProcess> readAudioProcesses(tev::audio::AudioClients& clients,
                                           tev::audio::ProcessTable& processes, int32_t ownPid) {
  auto streams = clients.streams();
  if (!streams) return {};

  std::map<std::string, Group> groups;  // by pid, or by what the client calls itself
  for (const auto& stream : *streams) {
    const std::string key =
        stream.pid > 0 ? std::to_string(stream.pid) : "?" + stream.binary + "\n" + stream.desktopId;
    auto [entry, added] = groups.try_emplace(key);
    if (added) {
      entry->second.pid = stream.pid;
      entry->second.first = stream;
    }
    entry->second.input = entry->second.input || stream.input;
    entry->second.output = entry->second.output || stream.output;
  }

  std::vector<RawProcess> out;
  out.reserve(groups.size());
  for (const auto& [key, group] : groups) {
    if (group.pid == ownPid) continue;
    RawProcess process;
    process.pid = group.pid;
    process.input = group.input;
    process.output = group.output;
    LinuxIdentity& identity = process.identity;
    identity.binary = group.first.binary;
    identity.desktopId = group.first.desktopId;
    identity.flatpakId = group.first.flatpakId;

    bool ours = false;
    if (const auto record = processes.process(group.pid)) {
      identity.executablePath = record->executablePath;
      identity.executable = fileName(record->executablePath);
      if (identity.flatpakId.empty()) identity.flatpakId = record->flatpakId;
      identity.snapName = record->snapName;
      int32_t parent = record->parentPid;
      for (int level = 0; level < kBrowserAncestorLevels && parent > 1; ++level) {
        if (parent == ownPid) {
          ours = true;
          break;
        }
        const auto above = processes.process(parent);
        if (!above) break;
        identity.ancestorPaths.push_back(above->executablePath);
        parent = above->parentPid;
      }
    }
    if (ours) continue;

    for (const std::string* id : {&identity.flatpakId, &identity.snapName, &identity.desktopId,
                                  &identity.executable, &identity.binary}) {
      if (!id->empty()) {
        process.bundleID = *id;
        break;
      }
    }
    if (process.bundleID.empty()) continue;
    out.push_back(std::move(process));
  }
  return out;
}

int32_t meetingSnapshot(tev::audio::AudioClients& clients, tev::audio::ProcessTable& processes,
                        int32_t ownPid, int64_t nowMilliseconds, char* buffer, int32_t capacity) {
  const std::vector<RawProcess> raw = readAudioProcesses(clients, processes, ownPid);
  return copyToCBuffer(MeetingCatalog::snapshotJSON(raw, ownPid, nowMilliseconds), buffer,
                       capacity);
}

}  // namespace TevAudio
