#pragma once

// A wake-up signal between tasks and threads. notify_one() wakes the oldest waiting task, or,
// when nobody waits, stores one permit that the next wait consumes at once; permits do not add up.
#include "platform/runtime/task.h"
#include "platform/runtime/waiter.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace tev::runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Any thread; never blocks.
  void notify_one();

  // Ends when notified (or at once, consuming a stored permit).
  Task<void> notified();

  // As notified(), but ends after `timeout` at the latest: true when notified, false when the time
  // ran out (which leaves no permit behind).
  Task<bool> notified_for(std::chrono::nanoseconds timeout);

 private:
  bool take_permit();

  std::mutex mutex_;
  bool permit_ = false;
  std::deque<detail::WaiterPtr<bool>> waiters_;
};

}  // namespace tev::runtime
