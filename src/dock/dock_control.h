#pragma once

#include <memory>

#include "platform/webview/webview.h"
#include "recorder/ports.h"

namespace tev_desktop_lib::dock {

// The recorder's view of the dock: show() posts the creation of the collapsed dock, hide() the
// hiding of its panel. Both return at once.
[[nodiscard]] std::unique_ptr<recorder::DockControl> make_dock_control(
    tev::webview::AppHandle& app);

}  // namespace tev_desktop_lib::dock
