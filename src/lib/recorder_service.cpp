#include "lib/recorder_service.h"

#include "lib/meeting_state.h"
#include "notify/notifications.h"
#include "platform/webview/file_dialog.h"
#include "recorder/recorder_command_table.h"

namespace tev_desktop_lib::lib {
namespace {

recorder::MeetingFunctions meeting_functions(tev::webview::AppHandle& app) {
  recorder::MeetingFunctions functions;
  // Looked up at each call: the state is registered before the recorder and lives as long as the
  // process, but a missing one simply gives the defaults.
  functions.silence_stop_minutes = [&app]() -> std::uint32_t {
    const auto meetings = app.state<MeetingState>();
    if (!meetings) return 5;
    return meetings->with([](MeetingFields& fields) { return fields.settings.silenceStopMinutes; });
  };
  // The dock stays while meeting detection's current call has a question pending.
  functions.call_prompt_pending = [&app] {
    const auto meetings = app.state<MeetingState>();
    if (!meetings) return false;
    return meetings->with(
        [](MeetingFields& fields) { return fields.call && fields.call->prompt.has_value(); });
  };
  functions.wake = [&app] {
    if (const auto meetings = app.state<MeetingState>()) meetings->wake().notify_one();
  };
  return functions;
}

// Attachment files are picked with the shell's file dialogs; without them every dialog counts
// as cancelled.
recorder::PickFiles attachment_file_dialog(tev::webview::AppHandle& app) {
  return [&app](std::string_view filter_name, const std::vector<std::string>& extensions)
             -> std::optional<std::vector<std::filesystem::path>> {
    const auto dialogs = app.state<tev::webview::FileDialogs>();
    if (!dialogs) return std::nullopt;
    return dialogs->pick_files(filter_name, extensions);
  };
}

}  // namespace

std::shared_ptr<recorder::RecorderService> manage_recorder_service(tev::webview::AppHandle& app) {
  auto state = app.state<recorder::RecorderState>();
  if (!state) return nullptr;
  auto service = recorder::make_recorder_service(
      app, std::move(state), recorder::make_native_audio_engine(),
      [](const std::string& identifier, const std::string& title, const std::string& body) {
        (void)notify::post_notification(identifier, title, body);
      },
      meeting_functions(app), attachment_file_dialog(app));
  app.manage(service);
  return service;
}

}  // namespace tev_desktop_lib::lib
