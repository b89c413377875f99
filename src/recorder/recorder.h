#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "recorder/audio_engine.h"
#include "recorder/event_pump.h"
#include "recorder/ports.h"
#include "recorder/recorder_error.h"
#include "recorder/recorder_state.h"
#include "recorder/session_store.h"
#include "recorder/state_payload.h"
#include "recorder/task_group.h"

namespace tev_desktop_lib::recorder {

// Everything a recording reaches outside this module.
struct RecorderPorts {
  AudioEngine& engine;
  const SessionStore& store;
  RecorderState& state;
  EventSink& events;
  DockControl& dock;
  Notifier& notifier;
  MeetingLink& meeting;
  UploadQueue& uploads;
  Clock& clock;
  SessionEndHold& session_end;
};

// A successful start: the new session's id and the state payload answered to the caller.
struct StartedRecording {
  std::string session_id;
  RecorderStatus status;
};

enum class AutoStopReason { Silence, MaxLength };
enum class AutoStopRules { None, Off, On };

[[nodiscard]] std::string auto_stop_notice_text(AutoStopRules rules, AutoStopReason reason,
                                                double silence_limit_seconds);

// Starting, stopping and finishing recordings on top of the audio engine, the session store and
// the shell's recording state. Operations are synchronous and may block (file work, engine
// calls); callers run them on the run time's workers. The recorder owns the threads it starts
// (live monitor, transcription switch, drain, dock hiding, finish steps) and joins them when it
// is destroyed.
class Recorder {
 public:
  explicit Recorder(RecorderPorts ports);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  [[nodiscard]] const RecorderPorts& ports() const { return ports_; }

  [[nodiscard]] tev::Result<StartedRecording, RecorderError> start_session(
      std::optional<std::string> title, std::optional<bool> capture_system,
      bool started_by_meeting_detection, bool may_ask);

  // Stops the active recording; with `only_session` it stops it only while that session is
  // the active one, so an auto-stop can never end a recording started after its check.
  [[nodiscard]] tev::Result<Session, RecorderError> stop_recording(
      const std::optional<std::string>& only_session = std::nullopt);

  [[nodiscard]] tev::Result<RecorderStatus, RecorderError> pause();
  [[nodiscard]] tev::Result<RecorderStatus, RecorderError> resume();
  [[nodiscard]] tev::Result<void, RecorderError> keep_recording();
  [[nodiscard]] RecorderStatus status_snapshot();
  RecorderStatus emit_recorder_state();
  [[nodiscard]] std::string live_transcript_json();
  [[nodiscard]] std::string mic_permission_word();
  [[nodiscard]] bool output_is_speakers();

  // Stored sessions that still need something: not uploaded, not the one being recorded.
  [[nodiscard]] std::vector<Session> sessions();
  [[nodiscard]] tev::Result<void, RecorderError> resolve(const std::string& session_id,
                                                         const std::string& action);
  [[nodiscard]] tev::Result<void, RecorderError> discard(
      const std::optional<std::string>& session_id);

  // Mixes a stopped session and hands it to the upload worker (or marks it failed), on a
  // thread of its own. A session already being finished is not mixed a second time.
  void spawn_finish_recording(const std::string& session_id);
  void finish_recording(const std::string& session_id);

  void hide_dock_after(std::chrono::nanoseconds delay);
  void drain_audio_events(std::stop_token stop);
  void set_live_transcript();
  void run_live_monitor(const std::string& session_id, std::shared_ptr<std::atomic<bool>> stop_flag,
                        std::shared_ptr<std::atomic<bool>> keep_flag,
                        bool started_by_meeting_detection, std::stop_token stop);

  // Waits until every thread the recorder started has ended. For tests.
  void wait_idle() { tasks_.wait_idle(); }

  // The application is ending: no new threads start, the running ones are asked to stop and
  // given `grace` to end. A finish step still mixing then saves nothing when its mix returns,
  // so the session stays "stopped" and the next start-up mixes it again. Call before the shell's
  // windows go away; the recorder itself must then live until the process ends.
  // True when every thread ended within the grace.
  bool close(std::chrono::milliseconds grace);

 private:
  void post_still_recording(const std::string& session_id, const std::string& sentence);

  RecorderPorts ports_;
  std::atomic<bool> closing_ = false;
  std::mutex finishing_mutex_;
  std::set<std::string> finishing_;
  TaskGroup tasks_;  // last: its threads are joined before the members above go away
};

}  // namespace tev_desktop_lib::recorder
