#pragma once

// The desktop's file dialogs (the desktop portal's where one runs). A dialog is shown on the main
// thread; the calls below wait until it closes, so they are made from any other thread (a call
// from the main thread would wait for itself and answers "cancelled" at once).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/webview/application.h"

namespace tev::webview {

struct SaveDialogChoice {
  bool cancelled = false;
  // The chosen place; absent when it is not a local file (a remote location).
  std::optional<std::filesystem::path> local_path;
};

// Managed state registered by FileDialogPlugin.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // A save dialog proposing `suggested_name`; it asks before replacing an existing file.
  [[nodiscard]] virtual SaveDialogChoice save(std::string_view suggested_name) = 0;
  // An open dialog for one or more files of the given extensions (without the dot, any letter
  // case); nullopt when cancelled. Remote files that have no local path are left out.
  [[nodiscard]] virtual std::optional<std::vector<std::filesystem::path>> pick_files(
      std::string_view filter_name, const std::vector<std::string>& extensions) = 0;
};

struct DialogList;

// Registers the desktop's FileDialogs as managed state. An open dialog is closed as cancelled when
// the application ends.
class FileDialogPlugin : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "dialog"; }
  [[nodiscard]] Result<PluginStart, std::string> initialize(AppHandle& app) override;
  void on_run_event(AppHandle& app, const RunEvent& event) override;

 private:
  std::shared_ptr<DialogList> list_;  // the dialogs on screen; main thread only
};

}  // namespace tev::webview
