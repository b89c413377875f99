#pragma once

// The setup step: runs once on the main thread while the application is built, after the
// managed state exists and before the event loop starts.
#include <filesystem>
#include <optional>

#include "lib/meeting_state.h"
#include "platform/base/result.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/application.h"

namespace tev_desktop_lib::lib {

// In order: the upload worker (when the account state exists) and the recovery of earlier
// sessions, then `create_main_window` (its failure is the step's failure), the update items of
// the application menu and the background update checks, the meeting-detection settings, the
// notification click handler and the meeting detector's task.
tev::Result<void, std::string> setup_app(
    tev::webview::Application& app, tev::runtime::Runtime& runtime,
    const std::function<tev::Result<void, std::string>(tev::webview::Application&)>&
        create_main_window);

// Loads meeting-detection.json from the application-data folder into the state (defaults when
// the folder is unknown) and logs the mode.
void load_meeting_settings(MeetingState& state,
                           const std::optional<std::filesystem::path>& app_data_dir);

}  // namespace tev_desktop_lib::lib
