#pragma once

// Which window may call which command. Checked before a command runs: a call from a window that
// may not make it never reaches the dispatch.
#include <span>
#include <string_view>

namespace tev_desktop_lib::context {

struct PermissionRule {
  std::string_view command;
  bool main = false;  // the window labelled "main" may call it
  bool dock = false;  // the window labelled "dock" may call it
};

// The resolved table, sorted by command name.
[[nodiscard]] std::span<const PermissionRule> permission_table();

// True when the URL's origin is the app's own: scheme "tev", host "localhost", no user info and
// no port (scheme and host compared without regard to ASCII case).
[[nodiscard]] bool is_app_origin(std::string_view url);

// Whether the window with this label, whose view currently shows `url`, may call `command`.
// Only pages of the app origin may call anything, only the labels "main" and "dock" are known,
// and the command must be in the table with a grant for that label.
[[nodiscard]] bool command_allowed(std::string_view window_label, std::string_view url,
                                   std::string_view command);

}  // namespace tev_desktop_lib::context
