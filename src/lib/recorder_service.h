#pragma once

// The recorder of the running application, wired to the audio module and the shell.
#include <memory>

#include "platform/webview/webview.h"
#include "recorder/recorder_commands.h"

namespace tev_desktop_lib::lib {

// Builds the RecorderService over the managed RecorderState (which must be registered) and the
// audio module's C entry points, and registers it as managed state. Notifications go through the
// shell's one posting routine; the silence minutes, the prompt check and the wake-up come from
// the managed MeetingState when there is one.
std::shared_ptr<recorder::RecorderService> manage_recorder_service(tev::webview::AppHandle& app);

}  // namespace tev_desktop_lib::lib
