#include "meeting_detector/app_meeting_host.h"

#include <mutex>

#include "auth/auth_state.h"
#include "dock/dock_panel.h"
#include "notify/notifications.h"
#include "recorder/recorder_commands.h"
#include "tev_audio.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

class AppMeetingHost final : public MeetingHost {
 public:
  explicit AppMeetingHost(tev::webview::AppHandle& app) : app_(app) {}

  std::optional<ActiveRecordingInfo> active_recording() override {
    const auto state = app_.state<recorder::RecorderState>();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->current_mutex);
    if (!state->current) return std::nullopt;
    return ActiveRecordingInfo{state->current->session_id,
                               state->current->started_by_meeting_detection};
  }

  std::int32_t mic_permission() override { return tev_audio_mic_permission(); }

  std::optional<bool> has_refresh_token() override {
    const auto auth = app_.state<auth::AuthState>();
    if (!auth) return false;
    auto answer = auth->has_refresh_token();
    if (!answer) return std::nullopt;
    return *answer;
  }

  std::int32_t meeting_snapshot(char* buffer, std::int32_t capacity) override {
    return tev_meeting_snapshot(buffer, capacity, 0);
  }

  tev::Result<std::string, recorder::RecorderError> start_session(bool may_ask) override {
    const auto service = app_.state<recorder::RecorderService>();
    if (!service) return tev::fail(recorder::RecorderError::EngineFailed);
    auto started = service->recorder().start_session(std::nullopt, std::nullopt, true, may_ask);
    if (!started) return tev::fail(started.error());
    return started->session_id;
  }

  tev::Result<void, recorder::RecorderError> stop_recording(
      const std::string& session_id) override {
    const auto service = app_.state<recorder::RecorderService>();
    if (!service) return tev::fail(recorder::RecorderError::NotRecording);
    auto stopped = service->recorder().stop_recording(session_id);
    if (!stopped) return tev::fail(stopped.error());
    return {};
  }

  void post_notification(const std::string& identifier, const std::string& title,
                         const std::string& body) override {
    (void)notify::post_notification(identifier, title, body);
  }
  std::int32_t notify_authorization() override { return tev_notify_authorization(); }
  void notify_request_authorization() override { (void)tev_notify_request_authorization(); }

  void hide_dock_after(std::chrono::nanoseconds delay) override {
    if (const auto service = app_.state<recorder::RecorderService>()) {
      service->recorder().hide_dock_after(delay);
    }
  }

  void show_dock_tile() override { dock::post_create_dock_panel(app_, dock::DockSize::Notice); }

  void emit(std::string_view event, std::string payload) override {
    // Read back in order: the pages get the keys as the record lists them.
    const auto value = nlohmann::ordered_json::parse(payload, nullptr, false);
    if (value.is_discarded()) return;
    app_.emit(event, value);
  }

 private:
  tev::webview::AppHandle& app_;
};

}  // namespace

std::unique_ptr<MeetingHost> make_app_meeting_host(tev::webview::AppHandle& app) {
  return std::make_unique<AppMeetingHost>(app);
}

}  // namespace tev_desktop_lib::meeting_detector
