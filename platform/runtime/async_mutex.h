#pragma once

// A mutex that a task may hold across waits. Waiting tasks suspend instead of blocking a thread
// and get the mutex in the order they asked for it: unlocking hands it straight to the oldest
// waiter, so a newcomer never overtakes.
#include "platform/runtime/task.h"
#include "platform/runtime/waiter.h"

#include <deque>
#include <mutex>
#include <optional>

namespace tev::runtime {

class AsyncMutex {
 public:
  // Holds the mutex until destroyed; move-only.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Suspends until the mutex is the caller's.
  Task<Guard> lock();
  // The mutex when it is free now and nobody waits for it.
  std::optional<Guard> try_lock();
  // How many tasks are suspended in lock() now: lets a test hold an answer until its callers
  // queued behind the holder, instead of guessing how long that takes.
  std::size_t waiting() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<detail::WaiterPtr<bool>> waiters_;
};

}  // namespace tev::runtime
