#pragma once

#include <memory>

#include "meeting_detector/meeting_host.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::meeting_detector {

// Meeting detection's host in the running application: the managed RecorderService and
// RecorderState, the managed AuthState's keychain, the audio module's entry points, the shell's
// notification routine and dock panel, and events to every window.
[[nodiscard]] std::unique_ptr<MeetingHost> make_app_meeting_host(tev::webview::AppHandle& app);

}  // namespace tev_desktop_lib::meeting_detector
