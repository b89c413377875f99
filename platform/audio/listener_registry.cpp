#include "platform/audio/listener_registry.h"

#include <vector>

namespace tev::audio {

ListenerId ListenerRegistry::add(DeviceEventKind kind, std::optional<DeviceId> device,
                                 DeviceListener callback) {
  std::lock_guard table(tableLock_);
  const ListenerId id = nextId_++;
  entries_.emplace(id, Entry{kind, std::move(device), std::move(callback)});
  return id;
}

std::optional<ListenerId> ListenerRegistry::addFor(AudioSystem& system, DeviceEventKind kind,
                                                   std::optional<DeviceId> device,
                                                   DeviceListener callback) {
  if (kind == DeviceEventKind::DataSourceChanged && (!device || !system.hasDataSource(*device))) {
    return std::nullopt;
  }
  return add(kind, std::move(device), std::move(callback));
}

void ListenerRegistry::remove(ListenerId id) {
  // Waits for a callback running on another thread; re-entrant on the dispatching thread.
  std::lock_guard call(callLock_);
  std::lock_guard table(tableLock_);
  entries_.erase(id);
}

void ListenerRegistry::dispatch(const DeviceEvent& event) {
  std::lock_guard call(callLock_);
  std::vector<ListenerId> ids;
  {
    std::lock_guard table(tableLock_);
    for (const auto& [id, entry] : entries_) {
      if (entry.kind != event.kind) continue;
      if (entry.device && *entry.device != event.device) continue;
      ids.push_back(id);
    }
  }
  for (const ListenerId id : ids) {
    DeviceListener callback;
    {
      std::lock_guard table(tableLock_);
      const auto found = entries_.find(id);
      if (found == entries_.end()) continue;  // removed by an earlier callback
      callback = found->second.callback;
    }
    callback(event);
  }
}

ListenerThread::ListenerThread() : thread_([this](std::stop_token stop) { run(stop); }) {}

ListenerThread::~ListenerThread() {
  thread_.request_stop();
  wake_.notify_all();
}

void ListenerThread::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ListenerThread::run(std::stop_token stop) {
  std::unique_lock guard(lock_);
  while (true) {
    wake_.wait(guard, stop, [this] { return !tasks_.empty(); });
    if (tasks_.empty()) return;  // stop requested and nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    guard.unlock();
    task();
    guard.lock();
  }
}

}  // namespace tev::audio
