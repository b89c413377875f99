#pragma once

// Routes one command call from a page: the permission check first (against the calling window's
// label and the URI the shell read from its view), then the shell's own commands, then the
// application's command dispatch. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/event_registry.h"
#include "platform/webview/webview.h"

namespace tev::webview {

enum class Theme { Light, Dark };

// Window operations behind the shell's own commands; called on the main thread.
class ShellWindowOps {
 public:
  virtual ~ShellWindowOps() = default;
  // nullopt: follow the system appearance.
  virtual void set_theme(std::string_view label, std::optional<Theme> theme) = 0;
  virtual void start_dragging(std::string_view label) = 0;
  virtual void toggle_maximize(std::string_view label) = 0;
};

// The shell's error texts, as pages receive them.
[[nodiscard]] std::string command_not_allowed_message(std::string_view command);
[[nodiscard]] std::string command_not_found_message(std::string_view command);
[[nodiscard]] std::string invalid_argument_message(std::string_view command, std::string_view key);
// The same with the reason the argument was refused ("duplicate field `title`").
[[nodiscard]] std::string invalid_argument_message(std::string_view command, std::string_view key,
                                                   std::string_view reason);

class InvokeRouter {
 public:
  InvokeRouter(AppHandle& app, EventRegistry& events, ShellWindowOps& windows,
               PermissionCheck allowed, CommandDispatch dispatch);

  void route(InvokeRequest request, std::shared_ptr<InvokeReply> reply);

 private:
  // True when the command is one of the shell's own (it is then answered).
  bool route_shell_command(const InvokeRequest& request, InvokeReply& reply);

  AppHandle& app_;
  EventRegistry& events_;
  ShellWindowOps& windows_;
  PermissionCheck allowed_;
  CommandDispatch dispatch_;
};

}  // namespace tev::webview
