#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tev_desktop_lib::recorder {

// Owner of the recorder's own threads (live monitor, transcription switch, drain, dock hiding,
// finish steps, notification posts). Each task runs on a thread of its own; the destructor asks
// every task to stop and joins them all.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Any thread, also from inside a task.
  void spawn(std::function<void(std::stop_token)> task);
  // Waits until no task runs, including tasks spawned meanwhile. Not from inside a task.
  void wait_idle();
  // Refuses new tasks, asks every task to stop and waits at most `grace` for them to end; a
  // task still running then (one blocked in a long call) is left to run. True when none runs.
  bool close(std::chrono::milliseconds grace);

 private:
  struct Worker {
    std::jthread thread;
    bool done = false;
  };
  void reap_locked();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Worker> workers_;
  std::list<Worker> finished_;
  int running_ = 0;
  bool closing_ = false;
};

}  // namespace tev_desktop_lib::recorder
