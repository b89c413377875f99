#pragma once

// The recorder dock: a small floating panel labelled "dock" showing the page "dock.html". It is
// created on the main thread the first time something shows it; from then on it is only hidden
// and shown again, never closed.
#include <memory>
#include <string_view>

#include "dock/dock_geometry.h"
#include "lib/dock_state.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::dock {

inline constexpr std::string_view kDockLabel = "dock";

// Main thread. Creates the dock when it does not exist, gives it the size, tells its page that it
// is not expanded ("dock://expanded" false) and brings it to the front without taking the focus.
// Failures are logged; a later call tries again when no dock window was left behind.
void create_dock_panel(tev::webview::AppHandle& app, DockSize size);

// Main thread. Sizes and places the dock window; nothing when there is none. Collapsing and
// expanding keep the dock's top-right corner (remembered in `state`); a notice goes to the
// top-right corner of the work area under the pointer.
void dock_resize(tev::webview::AppHandle& app, lib::DockState& state, DockSize size);

// The dock's registered panel, or null. Any thread.
[[nodiscard]] std::shared_ptr<tev::webview::Panel> dock_panel(tev::webview::AppHandle& app);

// Any thread: post create_dock_panel, or the hiding of the dock's panel, to the main thread and
// return at once.
void post_create_dock_panel(tev::webview::AppHandle& app, DockSize size);
void hide_dock_panel(tev::webview::AppHandle& app);

}  // namespace tev_desktop_lib::dock
