// Starting and stopping recordings, and the finish step that mixes a stopped session.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "note/draft_payload.h"
#include "recorder/log.h"
#include "recorder/recorder.h"
#include "recorder/session_id.h"
#include "recorder/text.h"

namespace tev_desktop_lib::recorder {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxTitleChars = 255;
constexpr std::int32_t kMaxChunkSeconds = 7200;
constexpr auto kHideDockAfterStop = 1800ms;

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

RecorderError refusal_for(std::int32_t code) {
  switch (code) {
    case 1:
      return RecorderError::AlreadyRecording;
    case 2:
    case 3:
      return RecorderError::MicrophoneDenied;
    default:
      return RecorderError::EngineFailed;
  }
}

}  // namespace

Recorder::Recorder(RecorderPorts ports) : ports_(ports) {}

Recorder::~Recorder() = default;

tev::Result<StartedRecording, RecorderError> Recorder::start_session(
    std::optional<std::string> title, std::optional<bool> capture_system,
    bool started_by_meeting_detection, bool may_ask) {
  auto& state = ports_.state;
  if (is_recording_running(state)) return tev::fail(RecorderError::AlreadyRecording);
  const std::int32_t engine_state = ports_.engine.state();
  if (engine_state == 1 || engine_state == 2) return tev::fail(RecorderError::AlreadyRecording);

  const std::int32_t permission = ports_.engine.mic_permission();
  if (permission == 1) return tev::fail(RecorderError::MicrophoneDenied);
  if (permission != 2) {
    if (!may_ask) return tev::fail(RecorderError::MicrophonePermissionNeeded);
    // Blocks this worker until the person answered; no lock is held meanwhile.
    if (ports_.engine.request_mic_permission() != 2) {
      return tev::fail(RecorderError::MicrophoneDenied);
    }
  }

  std::unique_lock current_lock(state.current_mutex);
  if (state.current) return tev::fail(RecorderError::AlreadyRecording);

  Session session;
  session.id = new_uuid_v4();
  session.status = SessionStatus::Recording;
  session.started_at = rfc3339_utc(ports_.clock.wall_now());
  session.duration_seconds = 0.0;
  if (title) session.title = clean_title(*title, kMaxTitleChars);

  // A plain mkdir: a fresh id never names an existing folder, and nothing is created above it
  // except the sessions folder itself.
  auto directory = ports_.store.create_session_dir(session.id);
  if (!directory) return tev::fail(RecorderError::Storage);
  if (!SessionStore::write_session_json(*directory, session)) {
    return tev::fail(RecorderError::Storage);
  }
  const auto c_path = path_c_string(*directory);
  if (!c_path) return tev::fail(RecorderError::Storage);

  // Events still queued from an earlier recording are read (and logged) but never shown.
  (void)pump_audio_events(ports_.engine, ports_.state.live_runs);

  const std::int32_t code =
      ports_.engine.start(c_path->c_str(), capture_system.value_or(true) ? 1 : 0);
  if (code != 0) {
    (void)ports_.store.delete_session_dir(session.id);
    recorder_log()->error("the audio engine refused to start (code {})", code);
    return tev::fail(refusal_for(code));
  }

  ActiveRecording recording;
  recording.session_id = session.id;
  recording.started_by_meeting_detection = started_by_meeting_detection;
  tasks_.spawn([this, id = session.id, stop_flag = recording.stop_flag,
                keep_flag = recording.keep_flag,
                started_by_meeting_detection](std::stop_token stop) {
    run_live_monitor(id, stop_flag, keep_flag, started_by_meeting_detection, stop);
  });
  {
    std::lock_guard transcript_lock(state.transcript_mutex);
    std::vector<nlohmann::json>().swap(state.live_transcript);
  }
  state.current = std::move(recording);
  // A logout or shutdown from now on waits for this recording to be stopped and recorded. Asked
  // under the lock, so a stop that takes the recording lets go only after this hold.
  ports_.session_end.hold();
  current_lock.unlock();

  note::emit_recorder_draft(ports_.events, session, std::nullopt, note::DraftState::Editable);
  ports_.dock.show();
  tasks_.spawn([this](std::stop_token) { set_live_transcript(); });
  recorder_log()->info("recording started ({}, {})", session.id,
                       started_by_meeting_detection ? "by meeting detection" : "by the person");
  RecorderStatus status = emit_recorder_state();
  ports_.meeting.wake();
  return StartedRecording{session.id, std::move(status)};
}

tev::Result<Session, RecorderError> Recorder::stop_recording(
    const std::optional<std::string>& only_session) {
  std::optional<ActiveRecording> recording;
  // Until the record says "stopped" and the session is let go, the exit waits for this stop.
  std::optional<EndingRecording> ending;
  {
    std::lock_guard lock(ports_.state.current_mutex);
    if (ports_.state.current &&
        (!only_session || ports_.state.current->session_id == *only_session)) {
      recording.swap(ports_.state.current);
      ending.emplace(ports_.state);
    }
  }
  if (!recording) return tev::fail(RecorderError::NotRecording);
  recording->stop_flag->store(true);
  const double elapsed = ports_.engine.elapsed_seconds();
  (void)ports_.engine.stop();

  // Under the session's lock, so the live monitor's periodic save can never write "recording"
  // back over the stopped record.
  auto saved = ports_.store.update(recording->session_id, [&](Session& session) {
    session.status = SessionStatus::Stopped;
    session.duration_seconds = elapsed;
    return Change::Save;
  });
  ports_.session_end.release();
  ending.reset();
  if (!saved) return tev::fail(RecorderError::Storage);

  (void)emit_recorder_state();
  hide_dock_after(kHideDockAfterStop);
  tasks_.spawn([this](std::stop_token stop) { drain_audio_events(stop); });
  spawn_finish_recording(recording->session_id);
  return std::move(*saved);
}

bool Recorder::close(std::chrono::milliseconds grace) {
  closing_ = true;
  const bool ended = tasks_.close(grace);
  if (!ended) recorder_log()->info("ending while a recording is being mixed");
  return ended;
}

void Recorder::hide_dock_after(std::chrono::nanoseconds delay) {
  tasks_.spawn([this, delay](std::stop_token stop) {
    if (!ports_.clock.sleep_for(delay, stop)) return;
    if (is_recording_running(ports_.state)) return;
    if (ports_.meeting.call_prompt_pending()) return;
    ports_.dock.hide();
  });
}

void Recorder::drain_audio_events(std::stop_token stop) {
  for (int round = 0; round < 40; ++round) {
    if (!ports_.clock.sleep_for(100ms, stop)) return;
    if (is_recording_running(ports_.state)) return;
    emit_audio_batch(ports_.events, ports_.state,
                     pump_audio_events(ports_.engine, ports_.state.live_runs));
  }
}

void Recorder::spawn_finish_recording(const std::string& session_id) {
  {
    std::lock_guard lock(finishing_mutex_);
    if (!finishing_.insert(session_id).second) return;
  }
  tasks_.spawn([this, session_id](std::stop_token) {
    finish_recording(session_id);
    std::lock_guard lock(finishing_mutex_);
    finishing_.erase(session_id);
  });
}

void Recorder::finish_recording(const std::string& session_id) {
  if (!ports_.store.load(session_id)) return;
  auto directory = ports_.store.session_dir_for(session_id);
  if (!directory) return;
  const auto session_path = path_c_string(*directory);
  const auto mixed_path = path_c_string(*directory / "mixed");
  if (!session_path || !mixed_path) return;

  const std::int32_t chunks =
      ports_.engine.mix(session_path->c_str(), mixed_path->c_str(), kMaxChunkSeconds);
  if (closing_) {
    recorder_log()->info("ending: session {} is mixed again at the next start", session_id);
    return;
  }

  // The record is read again after the mix, under its lock, and only the members the mix
  // decides change: a draft edited while mixing survives.
  if (chunks > 0) {
    auto saved = ports_.store.update(session_id, [&](Session& session) {
      session.chunks.clear();
      for (std::int32_t i = 0; i < chunks; ++i) {
        session.chunks.push_back(fmt::format("chunk_{:03}.m4a", i));
      }
      session.status = SessionStatus::Ready;
      return Change::Save;
    });
    if (saved && !closing_) ports_.uploads.enqueue(session_id);
    return;
  }
  const std::string message =
      chunks == -1 ? std::string("Nothing was recorded.")
                   : fmt::format("The recording could not be prepared (error {}).", chunks);
  (void)ports_.store.update(session_id, [&](Session& session) {
    session.status = SessionStatus::Failed;
    session.last_error = message;
    return Change::Save;
  });
  nlohmann::json failed = {{"message", message}, {"retrying", false}, {"sessionId", session_id}};
  ports_.events.emit("upload://failed", dump_compact(failed));
}

}  // namespace tev_desktop_lib::recorder
