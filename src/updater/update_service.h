#pragma once

// Self-update of the running application: the checks (background and on demand), the
// installation of the update a check found, and the publication of the status to the main page
// and the application menu.
//
// Threads: every task runs on the async run time; the component's blocking calls go to the run
// time's pool for long calls; publishing may happen from any thread (the menu's part is posted
// to the main thread). Waits go through UpdateClock, so tests run the phases on a virtual clock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/updater_state.h"
#include "platform/runtime/runtime.h"
#include "platform/update/self_updater.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::updater {

class UpdateClock {
 public:
  virtual ~UpdateClock() = default;
  [[nodiscard]] virtual std::chrono::nanoseconds now() = 0;
  virtual tev::runtime::Task<void> sleep(std::chrono::nanoseconds duration) = 0;
};

// The monotonic clock and the run time's timers.
[[nodiscard]] std::shared_ptr<UpdateClock> steady_update_clock();

// Who replaces this copy with a newer version: itself (a per-user installation with its marker)
// or the package manager that installed it (every copy without the marker).
enum class UpdatedBy { Self, PackageManager };

[[nodiscard]] std::string_view updated_by_text(UpdatedBy updated_by);  // "self", "packageManager"

struct UpdateServices {
  std::string current_version;
  UpdatedBy updated_by = UpdatedBy::Self;
  // Builds the self-update component for one check or one installation.
  std::function<tev::Result<std::unique_ptr<tev::update::UpdateComponent>, std::string>()>
      make_component;
  std::shared_ptr<UpdateClock> clock;
  // Whether a recording runs now.
  std::function<bool()> recording_running;
  // Asks the shell to end the event loop and start the installed version.
  std::function<void(tev::webview::AppHandle&)> restart;
  // The running executable as resolved at start-up; absent when that failed.
  std::optional<std::filesystem::path> executable;
};

// Managed state beside UpdaterState: what the update tasks work with.
class UpdateService {
 public:
  UpdateService(tev::runtime::Runtime& runtime, UpdateServices services)
      : runtime_(runtime), services_(std::move(services)) {}

  [[nodiscard]] tev::runtime::Runtime& runtime() const { return runtime_; }
  [[nodiscard]] const UpdateServices& services() const { return services_; }

 private:
  tev::runtime::Runtime& runtime_;
  UpdateServices services_;
};

struct UpdateCheckOutcome {
  enum class Kind { UpToDate, Available, Failed } kind = Kind::UpToDate;
  std::string version;
  std::optional<std::string> notes;
  std::string message;  // Failed: the text the person reads
};

// The phase that follows a check, or none for no change.
[[nodiscard]] std::optional<lib::UpdatePhase> next_update_phase(
    const UpdateCheckOutcome& outcome, bool user_initiated,
    const std::optional<lib::UpdatePhase>& restore);

// The status payload of the current phase; app_update_status answers it.
[[nodiscard]] nlohmann::ordered_json current_update_status(tev::webview::AppHandle& app);

// Brings the menu items in line with the phase and sends the status to the main window.
void publish_update_status(tev::webview::AppHandle& app);

// One check through the component; keeps the pending update in step.
tev::runtime::Task<UpdateCheckOutcome> check_for_update(tev::webview::AppHandle* app);

// The check the person asks for (command and menu item alike).
tev::runtime::Task<void> run_user_update_check(tev::webview::AppHandle* app);

// 20 seconds after start, then every 4 hours; never ends.
tev::runtime::Task<void> run_background_update_checks(tev::webview::AppHandle* app);

// Installs the pending update and asks for a restart: answers nothing then, else the text of
// why it did not.
tev::runtime::Task<std::optional<std::string>> install_update(tev::webview::AppHandle* app);

// The menu item "Restart to Update".
tev::runtime::Task<void> restart_to_update(tev::webview::AppHandle* app);

}  // namespace tev_desktop_lib::updater
