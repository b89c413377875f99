#pragma once

#include "lib/dispatch.h"

namespace tev_desktop_lib::lib {

// {"apiBaseUrl": the web service's origin, "version": the application's version}, in that order.
[[nodiscard]] Answer app_config(const Call& call);

// The application commands whose bodies live in this module.
void register_app_commands(CommandTable& table);

}  // namespace tev_desktop_lib::lib
