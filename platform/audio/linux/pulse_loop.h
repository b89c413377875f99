#pragma once

// A PulseAudio threaded main loop with one connection (context) to the server. Private to the
// PulseAudio backend; the library's own headers stay in the .cpp files.
//
// Every wait on the server is bounded by kWaitLimit: a server that stopped answering (stopped,
// hung, swapped out) costs a caller a few seconds and a log line, never a thread. A connection
// that was lost or stopped answering is replaced: with Reconnect::on in the background with
// back-off, and at once when a caller needs it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio.h"

struct pa_threaded_mainloop;
struct pa_mainloop_api;
struct pa_context;
struct pa_operation;
struct pa_time_event;

namespace tev::audio {

class PulseLoop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWaitLimit{3000};
  static constexpr std::chrono::milliseconds kFirstReconnectDelay{100};
  // A recording waits for the server's return to record again: the back-off stops growing at a
  // second (a refused connection costs next to nothing).
  static constexpr std::chrono::milliseconds kLastReconnectDelay{1000};

  enum class Reconnect { off, on };

  // Called on the main-loop thread, under the lock, each time a connection becomes ready (the
  // first one included), with that connection's context.
  using OnConnected = std::function<void(pa_context*)>;
  // Called on whichever thread drops it, under the lock, when a connection that was ready is
  // lost or given up (its streams have failed by then).
  using OnLost = std::function<void()>;

  // Connects, waiting at most kWaitLimit for the server's answer.
  static tev::Result<std::unique_ptr<PulseLoop>, AudioError> create(const std::string& name,
                                                                    Reconnect reconnect,
                                                                    OnConnected onConnected = {},
                                                                    OnLost onLost = {});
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

  // Under the lock; wakes every waiter.
  void signal();
  [[nodiscard]] bool inLoopThread() const;

  // Under the lock, off the main-loop thread: waits for signals until `done` answers true.
  // False when `deadline` came first.
  [[nodiscard]] bool waitFor(const std::function<bool()>& done, Clock::time_point deadline);

  // Under the lock, off the main-loop thread: the connected context, when there is one or one
  // can be made before `deadline`. A connection that does not get ready in time is replaced
  // (logged); null then, and when the server cannot be reached.
  [[nodiscard]] pa_context* readyContext(Clock::time_point deadline, const char* what);

  // Under the lock: gives up the current connection (it stopped answering), logging why: its
  // streams fail, and a new connection is made.
  void replaceConnection(const std::string& why);

  // Starts an operation under the lock and waits until it finished (its callback calls
  // signal()), at most kWaitLimit. False when it could not start, the server connection broke,
  // the server did not answer in time (the connection is then replaced), or the caller is the
  // main-loop thread itself (which cannot wait on itself). `what` names it in the log.
  [[nodiscard]] bool run(const std::function<pa_operation*(pa_context*)>& start, const char* what);

 private:
  PulseLoop() = default;

  static void onContextState(pa_context* context, void* self);
  void connect();
  void dropContext();
  void scheduleReconnect();

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  std::string name_;
  Reconnect reconnect_ = Reconnect::off;
  OnConnected onConnected_;
  OnLost onLost_;
  // Under the lock.
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  std::chrono::milliseconds backoff_ = kFirstReconnectDelay;
  std::string lastError_;      // why the last connection failed
  bool connected_ = false;     // a connection was ready once
  bool contextReady_ = false;  // context_ is ready
  bool lost_ = false;          // the loss was logged; the next ready connection is logged too
};

}  // namespace tev::audio
