// The recorder's smaller commands, the state payload, listing, resolution and discard.
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "recorder/log.h"
#include "recorder/recorder.h"

namespace tev_desktop_lib::recorder {
namespace {

std::optional<std::string> active_session_id(RecorderState& state) {
  std::lock_guard lock(state.current_mutex);
  if (!state.current) return std::nullopt;
  return state.current->session_id;
}

// Linux wordings: speech recognition here needs no permission of the system settings, and the
// machine is not necessarily a laptop of one maker.
const char* live_unavailable_message(std::int32_t code) {
  switch (code) {
    case 11:
      return "Allow speech recognition for Tev to see a live transcript.";
    case 10:
      return "Live transcription isn't available for your language on this computer.";
    default:
      return "Live transcription couldn't start.";
  }
}

}  // namespace

RecorderStatus Recorder::status_snapshot() {
  RecorderStatus status;
  {
    std::lock_guard lock(ports_.state.current_mutex);
    if (ports_.state.current) {
      status.session_id = ports_.state.current->session_id;
      status.started_by_meeting_detection = ports_.state.current->started_by_meeting_detection;
    }
  }
  if (status.session_id) {
    if (auto session = ports_.store.load(*status.session_id)) status.title = session->title;
  }
  status.engine_state = ports_.engine.state();
  status.elapsed_seconds = ports_.engine.elapsed_seconds();
  return status;
}

RecorderStatus Recorder::emit_recorder_state() {
  RecorderStatus status = status_snapshot();
  ports_.events.emit("recorder://state", state_payload(status));
  return status;
}

tev::Result<RecorderStatus, RecorderError> Recorder::pause() {
  if (!is_recording_running(ports_.state)) return tev::fail(RecorderError::NotRecording);
  (void)ports_.engine.pause();
  return emit_recorder_state();
}

tev::Result<RecorderStatus, RecorderError> Recorder::resume() {
  if (!is_recording_running(ports_.state)) return tev::fail(RecorderError::NotRecording);
  (void)ports_.engine.resume();
  return emit_recorder_state();
}

tev::Result<void, RecorderError> Recorder::keep_recording() {
  std::lock_guard lock(ports_.state.current_mutex);
  if (!ports_.state.current) return tev::fail(RecorderError::NotRecording);
  ports_.state.current->keep_flag->store(true);
  return {};
}

std::string Recorder::live_transcript_json() {
  std::vector<nlohmann::json> items;
  {
    std::lock_guard lock(ports_.state.transcript_mutex);
    items = ports_.state.live_transcript;
  }
  return dump_compact(nlohmann::json(std::move(items)));
}

std::string Recorder::mic_permission_word() {
  switch (ports_.engine.mic_permission()) {
    case 2:
      return "granted";
    case 1:
      return "denied";
    default:
      return "undetermined";
  }
}

bool Recorder::output_is_speakers() { return ports_.engine.output_is_speakers() == 1; }

void Recorder::set_live_transcript() {
  auto& engine = ports_.engine;
  if (engine.live_permission() == 0) (void)engine.live_request_permission();
  const std::int32_t code = engine.live_set_enabled(1, nullptr);
  if (code == 0) return;
  recorder_log()->info("live transcript unavailable (code {})", code);
  const nlohmann::json message = {
      {"code", "unavailable"}, {"message", live_unavailable_message(code)}, {"type", "live"}};
  ports_.events.emit("recorder://live", dump_compact(message));
}

std::vector<Session> Recorder::sessions() {
  const auto active = active_session_id(ports_.state);
  std::vector<Session> listed = ports_.store.list();
  std::erase_if(listed, [&](const Session& session) {
    return session.status == SessionStatus::Uploaded || (active && session.id == *active);
  });
  return listed;
}

tev::Result<void, RecorderError> Recorder::resolve(const std::string& session_id,
                                                   const std::string& action) {
  const auto active = active_session_id(ports_.state);
  if (active && *active == session_id) return tev::fail(RecorderError::AlreadyRecording);
  auto session = ports_.store.load(session_id);
  if (!session) return tev::fail(RecorderError::NotFound);

  if (action == "upload") {
    bool has_chunks = false;
    // Only the status changes; the record is read again under its lock for the change.
    auto saved = ports_.store.update(session_id, [&](Session& current) {
      has_chunks = !current.chunks.empty();
      current.status = has_chunks ? SessionStatus::Ready : SessionStatus::Stopped;
      return Change::Save;
    });
    if (!saved) return tev::fail(RecorderError::Storage);
    if (has_chunks) {
      ports_.uploads.enqueue(session_id);
    } else {
      spawn_finish_recording(session_id);
    }
    return {};
  }
  if (action == "discard") {
    if (!ports_.store.delete_session_dir(session_id)) return tev::fail(RecorderError::Storage);
    return {};
  }
  return tev::fail(RecorderError::NotFound);
}

tev::Result<void, RecorderError> Recorder::discard(const std::optional<std::string>& session_id) {
  std::string target;
  bool stopped = false;
  // The exit waits until the thrown-away recording is gone, as for a stop.
  std::optional<EndingRecording> ending;
  {
    std::lock_guard lock(ports_.state.current_mutex);
    auto& current = ports_.state.current;
    if (!session_id || (current && current->session_id == *session_id)) {
      if (!current) return tev::fail(RecorderError::NotRecording);
      std::optional<ActiveRecording> recording;
      recording.swap(current);
      ending.emplace(ports_.state);
      recording->stop_flag->store(true);
      // Stopped while the lock is held: a start waiting for it begins only after this stop.
      (void)ports_.engine.stop();
      target = recording->session_id;
      stopped = true;
    } else {
      target = *session_id;
    }
  }
  if (stopped) ports_.session_end.release();
  const bool deleted = ports_.store.delete_session_dir(target).has_value();
  ending.reset();
  if (!deleted) return tev::fail(RecorderError::Storage);
  (void)emit_recorder_state();
  hide_dock_after(std::chrono::nanoseconds(0));
  return {};
}

}  // namespace tev_desktop_lib::recorder
