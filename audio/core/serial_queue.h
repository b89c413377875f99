#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace TevAudio {

// A serial task queue on a thread of its own, standing in for a serial dispatch queue: tasks
// run one at a time in the order they were submitted; delayed tasks run once their deadline
// has passed; `isCurrent` tells whether the caller is running on this queue (the queue-specific
// key of the design). The queue owns its thread; destroying the queue runs the tasks already
// submitted for immediate execution, drops pending delayed ones and joins the thread. A queue
// released from one of its own tasks cannot join itself: its thread then finishes on its own.
class SerialQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  [[nodiscard]] const std::string& label() const;
  [[nodiscard]] bool isCurrent() const;

  // Any thread; never blocks. An exception escaping such a task ends that task only.
  void async(Task task);
  void asyncAfter(Clock::duration delay, Task task);
  // Runs `task` on the queue and waits for it; runs it directly when already on the queue. An
  // exception escaping `task` is rethrown to the caller.
  void sync(const Task& task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A repeating timer whose handler runs on a serial queue: first tick `period` after start, then
// every `period`. Cancelling (or destroying the timer) stops further ticks; a tick already
// running finishes. Any thread.
class RepeatingTimer {
 public:
  RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds period, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void cancel();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace TevAudio
