#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tev_desktop_lib::recorder {

// The recording in progress. The flags are shared with the live monitor's thread, which may
// still read them after the recording was taken out of the state.
struct ActiveRecording {
  std::string session_id;
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> keep_flag = std::make_shared<std::atomic<bool>>(false);
  bool started_by_meeting_detection = false;
};

// The newest run of live transcription that announced its start ("live" "started" with a "run").
// Transcript items of an earlier run still queued after a new recording began are stale.
class LiveRunGate {
 public:
  void started(std::int64_t run) {
    std::int64_t seen = latest_.load();
    while (run > seen && !latest_.compare_exchange_weak(seen, run)) {
    }
  }
  [[nodiscard]] bool is_stale(std::int64_t run) const { return run < latest_.load(); }

 private:
  std::atomic<std::int64_t> latest_{INT64_MIN};
};

// The shell's recording state. Lock order: `current_mutex` before `transcript_mutex`; neither
// is held across anything that waits.
struct RecorderState {
  std::mutex current_mutex;
  std::optional<ActiveRecording> current;
  // Stops and discards that took `current` out and are still ending it (the engine's stop, the
  // record, the session's release); under `current_mutex`. The exit waits for them: the process
  // must not end between the take and the record, which would leave the recording "recording"
  // and its last segment cut.
  int ending = 0;
  std::condition_variable ended;
  std::mutex transcript_mutex;
  std::vector<nlohmann::json> live_transcript;
  LiveRunGate live_runs;  // shared by every pump, whichever thread runs it
};

[[nodiscard]] bool is_recording_running(RecorderState& state);

// Counts one recording being ended from the moment it is taken out of the state: made while
// `current_mutex` is held (the take and the count are one step for a reader of both), let go
// when the recording is stopped, recorded and released. Any thread.
class EndingRecording {
 public:
  // The caller holds state.current_mutex.
  explicit EndingRecording(RecorderState& state) : state_(state) { ++state_.ending; }
  ~EndingRecording();
  EndingRecording(const EndingRecording&) = delete;
  EndingRecording& operator=(const EndingRecording&) = delete;

 private:
  RecorderState& state_;
};

// Waits, under `lock` (of state.current_mutex), until no recording is being ended or `deadline`
// passes; answers whether none is. Nothing waits when none is.
[[nodiscard]] bool wait_for_endings(RecorderState& state, std::unique_lock<std::mutex>& lock,
                                    std::chrono::steady_clock::time_point deadline);

}  // namespace tev_desktop_lib::recorder
