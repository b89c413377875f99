#pragma once

// Scripted stand-ins for the audio-clients and process-table ports.
#include <map>
#include <mutex>

#include "platform/audio/audio_clients.h"

namespace tev::audio {

class FakeAudioClients final : public AudioClients {
 public:
  tev::Result<std::vector<ClientStream>, AudioError> streams() override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (!serverUp_) return tev::fail(AudioError{AudioErrorCode::Server, "no server"});
    return streams_;
  }
  void set(std::vector<ClientStream> streams) {
    std::lock_guard lock(mutex_);
    streams_ = std::move(streams);
  }
  void setServerUp(bool up) {
    std::lock_guard lock(mutex_);
    serverUp_ = up;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<ClientStream> streams_;
  bool serverUp_ = true;
  int calls_ = 0;
};

class FakeProcessTable final : public ProcessTable {
 public:
  std::optional<ProcessRecord> process(int32_t pid) override {
    std::lock_guard lock(mutex_);
    const auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return found->second;
  }
  void add(ProcessRecord record) {
    std::lock_guard lock(mutex_);
    processes_[record.pid] = std::move(record);
  }

 private:
  std::mutex mutex_;
  std::map<int32_t, ProcessRecord> processes_;
};

}  // namespace tev::audio
