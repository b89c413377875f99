#pragma once

// The shell's own plugins: single instance and window-state persistence.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/webview/application.h"
#include "platform/webview/single_instance.h"

namespace tev::webview {

// A later launch hands its links over and ends; the running instance calls on_handover on the
// main thread.
class SingleInstancePlugin : public Plugin {
 public:
  using OnHandover = std::function<void(AppHandle& app, Handover handover)>;
  // Called, before the start fails, when an earlier instance holds on past the wait: it tells
  // the person, who otherwise sees nothing happen.
  using OnStillEnding = std::function<void()>;
  // `inherited_lock`: the instance lock's descriptor that the process which launched this one
  // held for it (take_instance_lock), or -1.
  SingleInstancePlugin(std::string identifier, Handover mine, OnHandover on_handover,
                       OnStillEnding on_still_ending, int inherited_lock = -1);

  [[nodiscard]] std::string_view name() const override { return "single-instance"; }
  [[nodiscard]] Result<PluginStart, std::string> initialize(AppHandle& app) override;
  // At exit: a launch from now on starts a new instance once this one has ended.
  void on_run_event(AppHandle& app, const RunEvent& event) override;

  // The instance lock this process took, once initialised: whoever keeps it holds the lock
  // after the plugin has gone.
  [[nodiscard]] std::shared_ptr<InstanceLock> instance_lock() const;

 private:
  std::string identifier_;
  Handover mine_;
  OnHandover on_handover_;
  OnStillEnding on_still_ending_;
  int inherited_lock_;
  std::unique_ptr<SingleInstanceServer> server_;
};

// Restores each window's geometry from the state file and writes it back when the window closes
// or the application exits.
class WindowStatePlugin : public Plugin {
 public:
  explicit WindowStatePlugin(std::filesystem::path file);

  [[nodiscard]] std::string_view name() const override { return "window-state"; }
  [[nodiscard]] Result<PluginStart, std::string> initialize(AppHandle& app) override;
  [[nodiscard]] std::optional<WindowGeometry> restore_window(std::string_view label) override;
  void window_closing(std::string_view label, const WindowGeometry& geometry) override;

 private:
  std::filesystem::path file_;
  WindowStates states_;
};

}  // namespace tev::webview
