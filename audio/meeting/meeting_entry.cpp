#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "audio/meeting/process_snapshot.h"
#include "platform/audio/audio.h"
#include "platform/audio/fake/fake_audio_clients.h"
#include "tev_audio.h"

namespace {

// The sound-server connection is kept between snapshots (they come every second or few while a
// call is followed) and rebuilt after the server went away. Calls from several threads take
// turns.
struct SnapshotSources {
  std::mutex mutex;
  std::unique_ptr<tev::audio::AudioClients> clients;
  std::unique_ptr<tev::audio::ProcessTable> processes;
};

SnapshotSources& sources() {
  static SnapshotSources* shared = [] {
    auto* created = new SnapshotSources();
    if (tev::audio::audioBackendFromEnvironment() == tev::audio::AudioBackend::Fake) {
      // The fake sound system has no other programs on it.
      created->clients = std::make_unique<tev::audio::FakeAudioClients>();
    } else {
      created->clients = tev::audio::createPulseAudioClients("Tev meeting detection");
    }
    created->processes = tev::audio::createProcProcessTable();
    return created;
  }();
  return *shared;
}

int64_t wallClockMilliseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::llround(std::chrono::duration<double>(since).count() * 1000.0);
}

}  // namespace

extern "C" int32_t tev_meeting_snapshot(char* buffer, int32_t capacity, int32_t /*unused*/) {
  try {
    SnapshotSources& shared = sources();
    std::lock_guard lock(shared.mutex);
    return TevAudio::meetingSnapshot(*shared.clients, *shared.processes,
                                     static_cast<int32_t>(::getpid()), wallClockMilliseconds(),
                                     buffer, capacity);
  } catch (...) {
    return 0;
  }
}
