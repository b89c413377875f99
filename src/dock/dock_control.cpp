#include "dock/dock_control.h"

#include "dock/dock_panel.h"

namespace tev_desktop_lib::dock {
namespace {

class PanelDockControl final : public recorder::DockControl {
 public:
  explicit PanelDockControl(tev::webview::AppHandle& app) : app_(app) {}
  void show() override { post_create_dock_panel(app_, DockSize::Collapsed); }
  void hide() override { hide_dock_panel(app_); }

 private:
  tev::webview::AppHandle& app_;
};

}  // namespace

std::unique_ptr<recorder::DockControl> make_dock_control(tev::webview::AppHandle& app) {
  return std::make_unique<PanelDockControl>(app);
}

}  // namespace tev_desktop_lib::dock
