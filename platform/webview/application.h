#pragma once

// Building and running the desktop shell: plugins in registration order, managed state, the
// invoke handler and the setup step; then the event loop. Main thread only, except where an
// AppHandle method says otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/webview/webview.h"
#include "platform/webview/window_state.h"

namespace tev::webview {

struct ShellIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the name of the app-data folder
  int version_major = 0;
  int version_minor = 0;
  int version_patch = 0;
};

// Decides a navigation of a view away from the app origin; true lets it happen. The shell refuses
// every such navigation when no handler is given. Main thread; must not block.
using NavigationHandler =
    std::function<bool(AppHandle& app, std::string_view label, std::string_view url)>;

// A page asked for a new window (a link with a target, window.open); the shell never opens one.
// Main thread; must not block.
using NewWindowHandler =
    std::function<void(AppHandle& app, std::string_view label, std::string_view url)>;

// A server whose certificate the web view accepts although no system CA issued it: at start the
// shell connects to it once, checks its chain against `ca_file` and the host name, and allows the
// certificate it saw for that host only. Without a successful check nothing is allowed.
struct TrustedServer {
  std::string host;
  std::uint16_t port = 443;
  std::string ca_file;  // PEM
};

struct ShellConfig {
  ShellIdentity identity;
  AssetLookup assets;       // answers a page-scheme request path, fallbacks included
  PermissionCheck allowed;  // asked before every command, the shell's own included
  // The application's command names: any other name, unless it is one of the shell's own, is
  // answered "Command <name> not found" without a permission check. Empty: every name is asked
  // about first.
  CommandLookup commands;
  NavigationHandler navigate;
  NewWindowHandler new_window;
  // Lets a WebDriver session drive the main view (started with an explicit flag only).
  bool automation = false;
  std::optional<TrustedServer> trusted_server;
  // Runs in the page's world of app pages at document start, after the bridge and before the
  // pages' own scripts; empty: none.
  std::string page_start_script;
};

enum class PluginStart { Continue, EndProcess };

class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // While the application is built, in registration order, before any window exists. An error
  // fails the build; EndProcess makes start-up end quietly (another instance took over, or the
  // plugin's owner carries on without the shell).
  [[nodiscard]] virtual Result<PluginStart, std::string> initialize(AppHandle& app) {
    (void)app;
    return PluginStart::Continue;
  }
  // A window was created; a geometry returned is applied to it.
  [[nodiscard]] virtual std::optional<WindowGeometry> restore_window(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // A window closes, or the application exits with it open: its last geometry.
  virtual void window_closing(std::string_view label, const WindowGeometry& geometry) {
    (void)label;
    (void)geometry;
  }
  virtual void on_run_event(AppHandle& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
};

class Application : public AppHandle {
 public:
  // Runs the event loop until exit and answers the exit code. Main thread.
  virtual int run(std::function<void(AppHandle&, const RunEvent&)> on_run_event) = 0;
};

struct BuildError {
  enum class Kind { Failed, HandedOver } kind = Kind::Failed;
  std::string message;
};

using SetupStep = std::function<Result<void, std::string>(Application& app)>;

class ApplicationBuilder {
 public:
  ApplicationBuilder& plugin(std::unique_ptr<Plugin> plugin);
  ApplicationBuilder& invoke_handler(CommandDispatch dispatch);
  ApplicationBuilder& setup(SetupStep setup);
  template <class T>
  ApplicationBuilder& manage(std::shared_ptr<T> state) {
    states_.push_back([state](AppHandle& app) { app.manage<T>(state); });
    return *this;
  }

  // Initialises GTK (X11), the plugins in order, the shared web context, the managed state and
  // runs the setup step. Call once, on the main thread.
  [[nodiscard]] Result<std::unique_ptr<Application>, BuildError> build(ShellConfig config);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::function<void(AppHandle&)>> states_;
  CommandDispatch dispatch_;
  SetupStep setup_;
};

// Tells the person, in a message window, that the application cannot start and why; returns once
// they have closed it, or at once when no display can be opened. Main thread, for a start that
// fails before the application is built.
void show_start_failure(const std::string& window_title, const std::string& message,
                        const std::string& detail);

}  // namespace tev::webview
