#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/webview/webview.h"
#include "recorder/ports.h"

// The recorder's ports backed by the application: events and the dock through the web-view
// shell's AppHandle, the upload queue through the managed Uploader, and the rest through the
// functions the start-up code hands over (the notification routine, meeting detection's state,
// the file dialog).
namespace tev_desktop_lib::recorder {

[[nodiscard]] std::unique_ptr<EventSink> make_app_event_sink(tev::webview::AppHandle& app);
// Shows and hides the window labelled "dock".
[[nodiscard]] std::unique_ptr<DockControl> make_window_dock(tev::webview::AppHandle& app);
// Sends ids to the managed upload::Uploader; drops them when none is registered.
[[nodiscard]] std::unique_ptr<UploadQueue> make_app_upload_queue(tev::webview::AppHandle& app);

// Holds the managed tev::session::DesktopSession's end; nothing when none is registered.
[[nodiscard]] std::unique_ptr<SessionEndHold> make_app_session_end_hold(
    tev::webview::AppHandle& app);

using PostNotification = std::function<void(const std::string& identifier, const std::string& title,
                                            const std::string& body)>;
[[nodiscard]] std::unique_ptr<Notifier> make_function_notifier(PostNotification post);

struct MeetingFunctions {
  std::function<std::uint32_t()> silence_stop_minutes;  // unset: 5
  std::function<bool()> call_prompt_pending;            // unset: false
  std::function<void()> wake;                           // unset: nothing
};
[[nodiscard]] std::unique_ptr<MeetingLink> make_function_meeting_link(MeetingFunctions functions);

using PickFiles = std::function<std::optional<std::vector<std::filesystem::path>>(
    std::string_view filter_name, const std::vector<std::string>& extensions)>;
// Unset: every dialog counts as cancelled.
[[nodiscard]] std::unique_ptr<FilePicker> make_function_file_picker(PickFiles pick);

}  // namespace tev_desktop_lib::recorder
