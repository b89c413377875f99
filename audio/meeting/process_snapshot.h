#pragma once

// The body of tev_meeting_snapshot: who plays or records, from the sound server's client streams
// and /proc, reduced by the meeting catalog to the snapshot document.
#include <cstdint>
#include <vector>

#include "audio/meeting/meeting_catalog.h"
#include "platform/audio/audio_clients.h"

namespace TevAudio {

// One RawProcess per process id (streams without one are kept apart by program name), with its
// Linux identity. Our own process and every process it started (the web views' processes) are
// left out. No sound server gives an empty list.
[[nodiscard]] std::vector<RawProcess> readAudioProcesses(tev::audio::AudioClients& clients,
                                                         tev::audio::ProcessTable& processes,
                                                         int32_t ownPid);

// Writes the snapshot document into the caller's buffer by the module's buffer convention.
[[nodiscard]] int32_t meetingSnapshot(tev::audio::AudioClients& clients,
                                      tev::audio::ProcessTable& processes, int32_t ownPid,
                                      int64_t nowMilliseconds, char* buffer, int32_t capacity);

}  // namespace TevAudio
