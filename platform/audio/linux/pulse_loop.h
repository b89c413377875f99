#pragma once

// A PulseAudio threaded main loop with one connected context. Private to the PulseAudio backend;
// the library's own headers stay in the .cpp files.
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace tev::audio {

class PulseLoop {
 public:
  static tev::Result<std::unique_ptr<PulseLoop>, AudioError> create(const std::string& name);
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // Holds the main-loop lock (re-entrant on the main-loop thread).
  class Lock {
   public:
    explicit Lock(PulseLoop& loop);
    ~Lock();
    void unlock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseLoop& loop_;
    bool held_ = true;
  };

  pa_context* context() const { return context_; }
  // Under the lock: wait for a signal() from a callback; signal wakes every waiter.
  void wait();
  void signal();
  [[nodiscard]] bool inLoopThread() const;

  // Starts an operation under the lock and waits until it finished (its callback calls
  // signal()). False when it could not start, the server connection broke, or the caller is the
  // main-loop thread itself (which cannot wait on itself).
  [[nodiscard]] bool run(const std::function<pa_operation*(pa_context*)>& start);

 private:
  PulseLoop() = default;

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace tev::audio
