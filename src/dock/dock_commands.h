#pragma once

#include "lib/dispatch.h"

namespace tev_desktop_lib::dock {

// The dock page's commands, all synchronous (they run on the main thread) and answering null:
//   dock_set_expanded {"expanded": boolean}: the dock expanded or collapsed around its top-right
//     corner; nothing when the dock does not exist.
//   dock_hide: hides the dock's panel when there is one.
//   dock_open_note: brings the main window forward and sends it "app://navigate" "/record".
void register_dock_commands(lib::CommandTable& table);

}  // namespace tev_desktop_lib::dock
