#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/audio_engine.h"
#include "recorder/ports.h"

namespace tev_desktop_lib::recorder::testing_support {

// A scripted audio engine with the C entry points' conventions (codes, buffer complement).
class FakeAudioEngine final : public AudioEngine {
  template <class F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }

 public:
  std::int32_t mic_permission() override {
    return locked([&] { return mic_permission_; });
  }
  std::int32_t request_mic_permission() override {
    return locked([&] {
      ++permission_requests;
      mic_permission_ = permission_answer;
      return permission_answer;
    });
  }
  std::int32_t start(const char* session_dir, std::int32_t with_system_audio) override {
    return locked([&] {
      started_dirs.emplace_back(session_dir);
      system_flags.push_back(with_system_audio);
      if (start_answer == 0) {
        state_ = 1;
        elapsed_ = 0.0;
      }
      return start_answer;
    });
  }
  std::int32_t pause() override {
    return locked([&] {
      if (state_ == 0) return 8;
      state_ = 2;
      return 0;
    });
  }
  std::int32_t resume() override {
    return locked([&] {
      if (state_ == 0) return 8;
      state_ = 1;
      return 0;
    });
  }
  std::int32_t stop() override {
    return locked([&] {
      ++stops;
      if (state_ == 0) return 8;
      state_ = 0;
      return 0;
    });
  }
  std::int32_t state() override {
    return locked([&] { return state_; });
  }
  double elapsed_seconds() override {
    return locked([&] { return elapsed_; });
  }
  void levels(double* mic, double* system) override {
    std::lock_guard lock(mutex_);
    if (mic != nullptr) *mic = state_ == 1 ? mic_db_ : -160.0;
    if (system != nullptr) *system = state_ == 1 ? system_db_ : -160.0;
  }
  std::int32_t next_event(char* buffer, std::int32_t capacity) override {
    std::lock_guard lock(mutex_);
    capacities.push_back(capacity);
    if (queue_.empty()) return 0;
    const std::string& text = queue_.front();
    const auto length = static_cast<std::int32_t>(text.size());
    if (buffer == nullptr || capacity <= length) return ~length;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    queue_.pop_front();
    return length;
  }
  std::int32_t mix(const char* session_dir, const char* out_dir, std::int32_t max_chunk) override {
    {
      std::lock_guard lock(mutex_);
      ++mixes;
      mix_args.push_back({session_dir, out_dir, max_chunk});
    }
    if (mix_gate) mix_gate();
    return locked([&] { return mix_answer; });
  }
  std::int32_t output_is_speakers() override {
    return locked([&] { return speakers; });
  }
  std::int32_t live_permission() override {
    return locked([&] { return live_permission_; });
  }
  std::int32_t live_request_permission() override {
    return locked([&] {
      ++live_requests;
      return live_permission_;
    });
  }
  std::int32_t live_set_enabled(std::int32_t enabled, const char*) override {
    return locked([&] {
      live_enabled.push_back(enabled);
      return live_answer;
    });
  }

  // Scripting, any thread.
  void set_state(std::int32_t state) {
    locked([&] { return state_ = state; });
  }
  void set_elapsed(double seconds) {
    locked([&] { return elapsed_ = seconds; });
  }
  void set_levels(double mic, double system) {
    std::lock_guard lock(mutex_);
    mic_db_ = mic;
    system_db_ = system;
  }
  void set_mic_permission(std::int32_t value) {
    locked([&] { return mic_permission_ = value; });
  }
  void queue_event(std::string text) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
  }
  std::size_t queued() {
    return locked([&] { return queue_.size(); });
  }

  struct MixArgs {
    std::string session_dir;
    std::string out_dir;
    std::int32_t max_chunk_seconds;
  };

  // Set before use; read by the engine's callers on any thread.
  std::int32_t start_answer = 0;
  std::int32_t permission_answer = 2;
  std::int32_t mix_answer = 3;
  std::int32_t speakers = 1;
  std::int32_t live_permission_ = 2;
  std::int32_t live_answer = 0;
  std::function<void()> mix_gate;  // runs inside mix, e.g. to hold it until a test is ready

  // Observations (read after the threads are idle).
  std::vector<std::string> started_dirs;
  std::vector<std::int32_t> system_flags;
  std::vector<std::int32_t> capacities;
  std::vector<MixArgs> mix_args;
  std::vector<std::int32_t> live_enabled;
  int permission_requests = 0;
  int live_requests = 0;
  int stops = 0;
  int mixes = 0;

 private:
  std::mutex mutex_;
  std::int32_t mic_permission_ = 2;
  std::int32_t state_ = 0;
  double elapsed_ = 0.0;
  double mic_db_ = -20.0;
  double system_db_ = -160.0;
  std::deque<std::string> queue_;
};

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  std::vector<EmittedEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view name) {
    std::vector<std::string> out;
    for (auto& event : all()) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& event : all()) out.push_back(event.name);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

class FakeDock final : public DockControl {
 public:
  void show() override { ++shows; }
  void hide() override { ++hides; }
  std::atomic<int> shows = 0;
  std::atomic<int> hides = 0;
};

struct Notification {
  std::string identifier;
  std::string title;
  std::string body;
};

class FakeNotifier final : public Notifier {
 public:
  void post(const std::string& identifier, const std::string& title,
            const std::string& body) override {
    std::lock_guard lock(mutex_);
    posts_.push_back({identifier, title, body});
  }
  std::vector<Notification> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::vector<Notification> posts_;
};

class FakeMeeting final : public MeetingLink {
 public:
  std::uint32_t silence_stop_minutes() override { return minutes; }
  bool call_prompt_pending() override { return prompt_pending; }
  void wake() override { ++wakes; }
  std::atomic<std::uint32_t> minutes = 5;
  std::atomic<bool> prompt_pending = false;
  std::atomic<int> wakes = 0;
};

// Counts holds and releases; `on_release` lets a test look at what is on disk when the session
// is let go.
class FakeSessionEndHold final : public SessionEndHold {
 public:
  void hold() override { ++holds; }
  void release() override {
    ++releases;
    if (on_release) on_release();
  }
  void release_before_exit() override {
    ++releases_before_exit;
    release();
  }
  std::atomic<int> holds = 0;
  std::atomic<int> releases = 0;
  std::atomic<int> releases_before_exit = 0;
  std::function<void()> on_release;
};

class FakeUploads final : public UploadQueue {
 public:
  void enqueue(std::string session_id) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(std::move(session_id));
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> ids_;
};

// Virtual time: a sleep advances the monotonic clock at once, runs the test's hook and, when
// asked, yields a little real time so that threads sleeping in a loop do not spin.
class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point wall_now() override { return wall; }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
    }
    if (on_sleep) on_sleep(duration);
    if (real_pause.count() > 0) std::this_thread::sleep_for(real_pause);
    return !stop.stop_requested();
  }

  std::chrono::system_clock::time_point wall =
      std::chrono::system_clock::time_point(std::chrono::seconds(1741338300));  // 2025-03-07 09:05
  std::function<void(std::chrono::nanoseconds)> on_sleep;
  std::chrono::microseconds real_pause{0};

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace tev_desktop_lib::recorder::testing_support
