#pragma once

// Which programs use the sound system right now: their recording and playback streams with the
// properties the programs gave them, and what /proc says about the processes behind them.
// Meeting detection reads both a few times a minute.
//
// Threads: any thread but the sound server's own; the calls block for a round trip to the
// server (a millisecond or two) or a few small /proc reads. Implementations are not shared
// between threads without a lock of the caller's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/base/result.h"

namespace tev::audio {

// One client stream. The texts are what the client program wrote about itself: match them,
// never use them as a path or a command.
struct ClientStream {
  int32_t pid = -1;       // the process id the server reports (-1 when none, or not a number)
  bool input = false;     // records from a device (a monitor of an output does not count)
  bool output = false;    // plays
  std::string binary;     // application.process.binary
  std::string desktopId;  // application.id
  std::string flatpakId;  // the sandbox's application id, when the server knows it

  bool operator==(const ClientStream&) const = default;
};

class AudioClients {
 public:
  virtual ~AudioClients() = default;
  // The running (not corked) streams. Server when the server cannot be asked.
  [[nodiscard]] virtual tev::Result<std::vector<ClientStream>, AudioError> streams() = 0;
};

// One process as /proc shows it.
struct ProcessRecord {
  int32_t pid = -1;
  int32_t parentPid = 0;
  std::string executablePath;  // the target of /proc/<pid>/exe, " (deleted)" removed
  std::string flatpakId;       // from its cgroup's "app-flatpak-<id>-<n>.scope"
  std::string snapName;        // from its cgroup's "snap.<name>.<app>..."

  bool operator==(const ProcessRecord&) const = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Absent when the process is gone or cannot be read.
  [[nodiscard]] virtual std::optional<ProcessRecord> process(int32_t pid) = 0;
};

// A PulseAudio connection (PipeWire serves it too) that reconnects on the next call after the
// server went away.
[[nodiscard]] std::unique_ptr<AudioClients> createPulseAudioClients(const std::string& name);
// /proc of this machine.
[[nodiscard]] std::unique_ptr<ProcessTable> createProcProcessTable();

// Parsing of /proc texts, exposed for tests.
[[nodiscard]] std::optional<int32_t> parentPidFromStat(const std::string& stat);
struct SandboxIds {
  std::string flatpakId;
  std::string snapName;
};
[[nodiscard]] SandboxIds sandboxFromCgroup(const std::string& cgroup);

}  // namespace tev::audio
