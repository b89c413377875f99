#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/core/live_audio_sink.h"

namespace TevAudio {

// One result of a speech engine. Partials and the final of one utterance share `key`; times
// are the engine's local time: seconds of audio appended to it, from 0 at its first buffer.
struct LiveResult {
  int64_t key = 0;
  std::string text;
  double localStart = 0;
  double localEnd = 0;
  bool isFinal = false;
  bool operator==(const LiveResult&) const = default;
};

// A speech engine fed by one live track with 16 kHz mono buffers.
// - `append` is called on the live track's queue in audio order and never waits for decoding;
// - `finish` is called at most once; the engine delivers its remaining results and calls the
//   completion exactly once, from any thread, no later than about `timeout` seconds after;
// - `cancel` stops the engine without further results;
// - results and errors may come from any thread at any time; an error does not end the track.
class LiveBackend {
 public:
  using ResultHandler = std::function<void(const LiveResult&)>;
  using ErrorHandler = std::function<void(const std::string&)>;

  virtual ~LiveBackend() = default;

  // Any thread; the handlers are called from the engine's thread.
  void setHandlers(ResultHandler onResult, ErrorHandler onError) {
    const std::lock_guard lock(mutex_);
    onResult_ = std::move(onResult);
    onError_ = std::move(onError);
  }

  virtual void append(std::shared_ptr<const LiveAudioBuffer> buffer) = 0;
  virtual void finish(double timeout, std::function<void()> completion) = 0;
  virtual void cancel() = 0;

 protected:
  void deliver(const LiveResult& result) {
    ResultHandler handler;
    {
      const std::lock_guard lock(mutex_);
      handler = onResult_;
    }
    if (handler) handler(result);
  }
  void report(const std::string& message) {
    ErrorHandler handler;
    {
      const std::lock_guard lock(mutex_);
      handler = onError_;
    }
    if (handler) handler(message);
  }

 private:
  std::mutex mutex_;
  ResultHandler onResult_;
  ErrorHandler onError_;
};

// Where an engine runs its own work: a serial queue with delayed tasks and a monotonic clock.
// Tests drive engines with a manual one.
class LiveScheduler {
 public:
  virtual ~LiveScheduler() = default;
  // Any thread; never blocks.
  virtual void async(std::function<void()> task) = 0;
  virtual void after(double seconds, std::function<void()> task) = 0;
  // Monotonic seconds.
  [[nodiscard]] virtual double now() = 0;
};

// A scheduler on a serial queue of its own with the given label.
[[nodiscard]] std::shared_ptr<LiveScheduler> makeQueueScheduler(std::string label);

}  // namespace TevAudio
