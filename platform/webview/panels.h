#pragma once

// The panel-window plugin: turns web-view windows into floating panels and keeps them by label,
// so that whoever shows or hides a panel later finds it again.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/webview/application.h"

namespace tev::webview {

// Registered as managed state by PanelPlugin.
class PanelRegistry {
 public:
  // Main thread: turns the window into a panel and keeps it under its label, replacing an entry
  // kept there before. Nothing is kept when the conversion fails.
  [[nodiscard]] Result<std::shared_ptr<Panel>, std::string> make_panel(AppHandle& app,
                                                                       std::string_view label);
  // Any thread: the panel kept under the label, or null. The lock is held only to share it.
  [[nodiscard]] std::shared_ptr<Panel> panel(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Panel>, std::less<>> panels_;
};

class PanelPlugin : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "panel"; }
  [[nodiscard]] Result<PluginStart, std::string> initialize(AppHandle& app) override;
};

}  // namespace tev::webview
