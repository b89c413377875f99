#include "recorder/recorder_command_table.h"

#include "dock/dock_control.h"

namespace tev_desktop_lib::recorder {
namespace {

using lib::Answer;
using lib::ArgKind;
using lib::ArgSpec;
using lib::Call;
using lib::Presence;

Answer missing_service() {
  return tl::unexpected(nlohmann::ordered_json("state not managed: the recorder"));
}

Answer run_inline(const Call& call) {
  auto service = call.app().state<RecorderService>();
  if (!service) return missing_service();
  const auto& request = call.request();
  return run_recorder_command(*service, request.command, request.args, request.window_label,
                              request.repeated_keys);
}

tev::runtime::Task<Answer> run_blocking(Call call) {
  // Named locals, never temporaries, inside a co_await: g++ 12 destroys some temporaries of a
  // co_await full-expression twice.
  auto service = call.app().state<RecorderService>();
  if (!service) co_return missing_service();
  auto body = [service, request = call.request()] {
    return run_recorder_command(*service, request.command, request.args, request.window_label,
                                request.repeated_keys);
  };
  auto answer = co_await call.runtime().spawn_blocking(std::move(body));
  co_return answer;
}

}  // namespace

void register_recorder_commands(lib::CommandTable& table) {
  const ArgSpec optional_session{"sessionId", ArgKind::String, Presence::Optional};
  table.add_sync("recorder_sessions", {}, run_inline);
  table.add_sync("recorder_resolve",
                 {{"sessionId", ArgKind::String, Presence::Required},
                  {"action", ArgKind::String, Presence::Required}},
                 run_inline);
  for (const char* name : {"recorder_status", "recorder_pause", "recorder_resume", "recorder_stop",
                           "recorder_keep_recording", "recorder_live_transcript",
                           "recorder_output_is_speakers", "recorder_mic_permission"}) {
    table.add_async(name, {}, run_blocking);
  }
  table.add_async("recorder_start", {{"options", ArgKind::Any, Presence::Required}}, run_blocking);
  table.add_async("recorder_set_draft", {{"draft", ArgKind::Any, Presence::Required}},
                  run_blocking);
  table.add_async("recorder_draft", {optional_session}, run_blocking);
  table.add_async("recorder_discard", {optional_session}, run_blocking);
  table.add_async("recorder_add_attachments", {optional_session}, run_blocking);
  table.add_async("recorder_remove_attachment",
                  {optional_session, {"attachmentId", ArgKind::String, Presence::Required}},
                  run_blocking);
}

std::shared_ptr<RecorderService> make_recorder_service(tev::webview::AppHandle& app,
                                                       std::shared_ptr<RecorderState> state,
                                                       std::unique_ptr<AudioEngine> engine,
                                                       PostNotification post,
                                                       MeetingFunctions meeting, PickFiles pick) {
  RecorderService::Ports ports;
  ports.engine = std::move(engine);
  ports.events = make_app_event_sink(app);
  ports.dock = dock::make_dock_control(app);
  ports.notifier = make_function_notifier(std::move(post));
  ports.meeting = make_function_meeting_link(std::move(meeting));
  ports.uploads = make_app_upload_queue(app);
  ports.clock = std::make_unique<SystemClock>();
  ports.picker = make_function_file_picker(std::move(pick));
  ports.session_end = make_app_session_end_hold(app);
  // The same folder as the upload worker's store, found the same way.
  auto store = std::make_shared<SessionStore>(SessionStore::default_app_data_dir());
  return std::make_shared<RecorderService>(std::move(store), std::move(state), std::move(ports));
}

}  // namespace tev_desktop_lib::recorder
