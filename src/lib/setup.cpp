#include "lib/setup.h"

#include "auth/auth_state.h"
#include "lib/logging.h"
#include "meeting_detector/app_meeting_host.h"
#include "meeting_detector/meeting_detector.h"
#include "meeting_detector/meeting_settings.h"
#include "menu/update_menu.h"
#include "notify/notifications.h"
#include "recorder/recorder_commands.h"
#include "recorder/session_store.h"
#include "recorder/startup_recovery.h"
#include "tev_audio.h"
#include "updater/update_service.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::lib {

void load_meeting_settings(MeetingState& state,
                           const std::optional<std::filesystem::path>& app_data_dir) {
  const auto log = logger("tev_desktop_lib::meeting_detector");
  if (!app_data_dir) {
    log->warn("meeting detection: no settings folder (no home folder); using the defaults");
    return;
  }
  const std::filesystem::path path = *app_data_dir / meeting_detector::kMeetingSettingsFileName;
  const meeting_detector::MeetingSettings settings =
      meeting_detector::read_meeting_settings_file(path);
  log->info("meeting detection: mode {}", meeting_detector::detection_mode_log_name(settings.mode));
  state.with([&](MeetingFields& fields) {
    fields.settings = settings;
    fields.settings_path = path;
  });
}

tev::Result<void, std::string> setup_app(
    tev::webview::Application& app, tev::runtime::Runtime& runtime,
    const std::function<tev::Result<void, std::string>(tev::webview::Application&)>&
        create_main_window) {
  // The recorder's commands find the folder through the same resolver: both stores name the
  // same folder, or both fail with the resolver's reason.
  const auto app_data_dir = recorder::SessionStore::default_app_data_dir();
  // The store outlives the worker and every command: it lives as long as the process.
  static const recorder::SessionStore store(app_data_dir);

  std::shared_ptr<upload::Uploader> uploader;
  if (app.state<auth::AuthState>()) {
    uploader = upload::start_upload_worker(app, runtime, store);
  }
  // Stopped sessions go through the recorder's own finish step, which never mixes one session
  // twice at once (a resolve may ask for the same session meanwhile).
  recorder::RecoveryActions recovery;
  if (auto service = app.state<recorder::RecorderService>()) {
    recovery.finish = [service](const std::string& id) {
      service->recorder().spawn_finish_recording(id);
    };
  }
  recovery.enqueue_upload = [uploader](const std::string& id) {
    if (uploader) uploader->enqueue(id);
  };
  recorder::recover_sessions(store, recovery);

  if (auto created = create_main_window(app); !created) return created;

  menu::attach_update_menu_items(app);
  if (const auto updates = app.state<updater::UpdateService>()) {
    updates->runtime().spawn(updater::run_background_update_checks(&app));
  }

  if (const auto meetings = app.state<MeetingState>()) {
    load_meeting_settings(*meetings, app_data_dir
                                         ? std::optional<std::filesystem::path>(*app_data_dir)
                                         : std::nullopt);
  }
  if (notify::store_click_app(app)) tev_notify_set_click_handler(&notify::on_notification_click);
  if (const auto meetings = app.state<MeetingState>();
      meetings && !app.state<meeting_detector::MeetingDetector>()) {
    auto detector = std::make_shared<meeting_detector::MeetingDetector>(
        meetings, meeting_detector::make_app_meeting_host(app),
        std::make_unique<meeting_detector::SystemMeetingClock>(), runtime);
    app.manage(detector);
    // The detector lives as long as the process (managed state), so its task may keep a pointer.
    runtime.spawn(detector->run());
  }
  return {};
}

}  // namespace tev_desktop_lib::lib
