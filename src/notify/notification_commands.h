#pragma once

#include "lib/dispatch.h"

namespace tev_desktop_lib::notify {

// app_notifications_status, app_notifications_request, app_notify_notes_ready.
void register_notification_commands(lib::CommandTable& table);

}  // namespace tev_desktop_lib::notify
