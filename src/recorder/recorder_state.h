#pragma once

#include <atomic>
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
  std::mutex transcript_mutex;
  std::vector<nlohmann::json> live_transcript;
  LiveRunGate live_runs;  // shared by every pump, whichever thread runs it
};

[[nodiscard]] bool is_recording_running(RecorderState& state);

}  // namespace tev_desktop_lib::recorder
