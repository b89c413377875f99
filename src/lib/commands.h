#pragma once

// The whole command table of the pages. Each module that owns commands has one registration
// function adding its rows; this is the one place that calls them all.
#include "lib/dispatch.h"

namespace tev_desktop_lib::lib {

void register_commands(CommandTable& table);

}  // namespace tev_desktop_lib::lib
