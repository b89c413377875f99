#pragma once

// The account commands of the pages and the calendar command, as rows of the command table.
#include "lib/dispatch.h"

namespace tev_desktop_lib::auth {

void register_auth_commands(lib::CommandTable& table);

}  // namespace tev_desktop_lib::auth
