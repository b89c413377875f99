#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>

#include "recorder/log.h"
#include "recorder/ports.h"
#include "recorder/recorder_state.h"

namespace tev_desktop_lib::recorder {

std::shared_ptr<spdlog::logger> recorder_log() {
  static std::mutex mutex;
  constexpr const char* kTarget = "tev_desktop_lib::recorder";
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(kTarget)) return existing;
  auto logger = spdlog::default_logger()->clone(kTarget);
  spdlog::register_logger(logger);
  return logger;
}

bool is_recording_running(RecorderState& state) {
  std::lock_guard lock(state.current_mutex);
  return state.current.has_value();
}

EndingRecording::~EndingRecording() {
  {
    std::lock_guard lock(state_.current_mutex);
    --state_.ending;
  }
  state_.ended.notify_all();
}

bool wait_for_endings(RecorderState& state, std::unique_lock<std::mutex>& lock,
                      std::chrono::steady_clock::time_point deadline) {
  return state.ended.wait_until(lock, deadline, [&] { return state.ending == 0; });
}

std::chrono::steady_clock::time_point SystemClock::monotonic_now() {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::wall_now() {
  return std::chrono::system_clock::now();
}

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The wait answers its predicate, which never holds: false both when the time has passed and
  // when the stop came. Only the stop tells the two apart.
  (void)wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace tev_desktop_lib::recorder
