#include "platform/webview/panels.h"

namespace tev::webview {

Result<std::shared_ptr<Panel>, std::string> PanelRegistry::make_panel(AppHandle& app,
                                                                      std::string_view label) {
  auto panel = app.make_panel(label);
  if (!panel) return panel;
  std::lock_guard lock(mutex_);
  panels_.insert_or_assign(std::string(label), *panel);
  return panel;
}

std::shared_ptr<Panel> PanelRegistry::panel(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = panels_.find(label);
  return found == panels_.end() ? nullptr : found->second;
}

Result<PluginStart, std::string> PanelPlugin::initialize(AppHandle& app) {
  app.manage(std::make_shared<PanelRegistry>());
  return PluginStart::Continue;
}

}  // namespace tev::webview
