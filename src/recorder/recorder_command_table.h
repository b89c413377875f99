#pragma once

#include <memory>

#include "lib/dispatch.h"
#include "recorder/app_ports.h"
#include "recorder/recorder_commands.h"

namespace tev_desktop_lib::recorder {

// Adds the sixteen recorder commands to the pages' command table. Their bodies find the
// managed RecorderService; asynchronous bodies run on the run time's pool for long calls, since
// they block (engine calls, file work, the permission and file dialogs).
void register_recorder_commands(lib::CommandTable& table);

// The RecorderService of the running application: the audio module's engine, events and the
// dock through `app`, uploads through the managed Uploader, and the given routines for
// notifications, meeting detection and the file dialog. The caller registers it as managed
// state (with the RecorderState it was given) before the first command can arrive.
[[nodiscard]] std::shared_ptr<RecorderService> make_recorder_service(
    tev::webview::AppHandle& app, std::shared_ptr<RecorderState> state,
    std::unique_ptr<AudioEngine> engine, PostNotification post, MeetingFunctions meeting,
    PickFiles pick);

}  // namespace tev_desktop_lib::recorder
