#include "dock/dock_panel.h"

#include <cmath>

#include "lib/logging.h"
#include "platform/webview/panels.h"

namespace tev_desktop_lib::dock {
namespace {

namespace webview = tev::webview;

constexpr std::string_view kMainLabel = "main";

std::shared_ptr<spdlog::logger> log() { return lib::logger("tev_desktop_lib::dock"); }

WorkArea logical(const webview::ScreenRect& area) {
  return {area.x / area.scale, area.y / area.scale, area.width / area.scale,
          area.height / area.scale};
}

// The windowing system as the placement rules read it. The dock belongs on the monitor of its
// own window, or of the main window before the dock exists; on the one under the pointer when
// asked to follow it.
class AppDockScreen final : public DockScreen {
 public:
  explicit AppDockScreen(webview::AppHandle& app) : app_(app) {}

  std::optional<WorkArea> work_area(bool follow_pointer) override {
    std::string_view label;
    if (app_.has_window(kDockLabel)) {
      label = kDockLabel;
    } else if (app_.has_window(kMainLabel)) {
      label = kMainLabel;
    } else {
      return std::nullopt;
    }
    std::optional<webview::ScreenRect> area;
    if (follow_pointer) area = usable(app_.work_area(webview::MonitorChoice::UnderPointer, {}));
    if (!area) area = usable(app_.work_area(webview::MonitorChoice::OfWindow, label));
    if (!area) area = usable(app_.work_area(webview::MonitorChoice::Primary, {}));
    if (!area) return std::nullopt;
    return logical(*area);
  }

  std::optional<WindowFrame> dock_frame() override {
    const auto frame = app_.window_frame(kDockLabel);
    if (!frame) return std::nullopt;
    return WindowFrame{frame->x, frame->y, frame->width, frame->height, frame->scale};
  }

 private:
  static std::optional<webview::ScreenRect> usable(std::optional<webview::ScreenRect> area) {
    if (area && !(std::isfinite(area->scale) && area->scale > 0)) return std::nullopt;
    return area;
  }

  webview::AppHandle& app_;
};

webview::WindowConfig dock_window_config(Point position) {
  const Size size = dock_size(DockSize::Collapsed);
  webview::WindowConfig config;
  config.label = std::string(kDockLabel);
  config.url = "dock.html";
  config.title = "Tev recorder";
  config.width = static_cast<int>(size.width);
  config.height = static_cast<int>(size.height);
  config.x = static_cast<int>(std::lround(position.x));
  config.y = static_cast<int>(std::lround(position.y));
  config.resizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.focus = false;
  config.visible_on_all_workspaces = true;
  config.skip_taskbar = true;
  return config;
}

// Builds the dock window and turns it into a registered panel; false (logged) on failure.
bool build_dock(webview::AppHandle& app) {
  AppDockScreen screen(app);
  app.create_window(dock_window_config(initial_dock_position(screen)));
  if (!app.has_window(kDockLabel)) {
    log()->error("could not create the recorder dock: the window was not created");
    return false;
  }
  auto panels = app.state<webview::PanelRegistry>();
  if (!panels) {
    log()->error("could not create the recorder dock: the panel plugin is not registered");
    return false;
  }
  const auto panel = panels->make_panel(app, kDockLabel);
  if (!panel) {
    log()->error("could not create the recorder dock: {}", panel.error());
    return false;
  }
  // A dock that takes the focus on every click still records and answers: it goes on.
  if (const auto refused = (*panel)->make_non_activating()) {
    log()->warn("could not make the dock non-activating: {}", *refused);
  }
  return true;
}

}  // namespace

void create_dock_panel(webview::AppHandle& app, DockSize size) {
  if (!app.has_window(kDockLabel) && !build_dock(app)) return;
  if (auto state = app.state<lib::DockState>()) dock_resize(app, *state, size);
  app.emit_to(kDockLabel, "dock://expanded", false);
  // A window whose conversion failed earlier is sized but stays hidden.
  if (auto panel = dock_panel(app)) {
    panel->order_front();
    panel->show();
  }
}

void dock_resize(webview::AppHandle& app, lib::DockState& state, DockSize size) {
  if (!app.has_window(kDockLabel)) return;
  AppDockScreen screen(app);
  std::optional<Point> anchor;
  if (const auto stored = state.anchor()) anchor = Point{stored->x, stored->y};
  const DockPlacement placement = plan_dock_resize(screen, anchor, size);
  if (size != DockSize::Notice && anchor) state.set_anchor(lib::DockAnchor{anchor->x, anchor->y});
  app.set_window_size(kDockLabel, placement.size.width, placement.size.height);
  app.set_window_position(kDockLabel, placement.position.x, placement.position.y);
}

std::shared_ptr<webview::Panel> dock_panel(webview::AppHandle& app) {
  const auto panels = app.state<webview::PanelRegistry>();
  return panels ? panels->panel(kDockLabel) : nullptr;
}

void post_create_dock_panel(webview::AppHandle& app, DockSize size) {
  app.post_to_main([&app, size] { create_dock_panel(app, size); });
}

void hide_dock_panel(webview::AppHandle& app) {
  app.post_to_main([&app] {
    if (auto panel = dock_panel(app)) panel->hide();
  });
}

}  // namespace tev_desktop_lib::dock
