#pragma once

#include "lib/dispatch.h"

namespace tev_desktop_lib::updater {

// app_update_status, app_update_check and app_update_install.
void register_update_commands(lib::CommandTable& table);

}  // namespace tev_desktop_lib::updater
