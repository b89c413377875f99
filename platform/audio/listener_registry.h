#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio/audio.h"

namespace tev::audio {

// The listeners of one AudioSystem. dispatch() calls the matching callbacks one at a time while
// holding the registry's call lock, so that remove() can promise that a removed callback no
// longer runs; a remove() from inside a callback (same thread) does not wait for itself.
class ListenerRegistry {
 public:
  ListenerId add(DeviceEventKind kind, std::optional<DeviceId> device, DeviceListener callback);
  // add() as AudioSystem::addListener promises it: absent for a data-source listener without a
  // device of `system` that has data sources, which would never hear anything.
  std::optional<ListenerId> addFor(AudioSystem& system, DeviceEventKind kind,
                                   std::optional<DeviceId> device, DeviceListener callback);
  void remove(ListenerId id);
  void dispatch(const DeviceEvent& event);

 private:
  struct Entry {
    DeviceEventKind kind;
    std::optional<DeviceId> device;
    DeviceListener callback;
  };

  std::recursive_mutex callLock_;  // held while a callback runs
  std::mutex tableLock_;
  std::map<ListenerId, Entry> entries_;
  ListenerId nextId_ = 1;
};

// The one thread on which a backend runs listener callbacks and configuration-change callbacks,
// in the order posted. Owned by the backend; joined by its destructor after the queue drained.
class ListenerThread {
 public:
  ListenerThread();
  ~ListenerThread();
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;

  void post(std::function<void()> task);
  [[nodiscard]] bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> tasks_;
  std::jthread thread_;
};

}  // namespace tev::audio
