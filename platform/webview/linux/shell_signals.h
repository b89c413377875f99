#pragma once

// Connecting the shell's windows to their GTK and WebKit signals (main thread).
#include <string>
#include <vector>

#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview::linux_gtk {

// The bridge's replying message handler of the window's content manager.
void connect_content_signals(ShellWindow& window, const std::string& handler);
// The handler of a see-through window's drawn-surface reports.
void connect_drawn_areas_signal(ShellWindow& window);
// Navigation, page process and input signals of the window's view.
void connect_view_signals(ShellWindow& window);
// State, size, close and destroy signals of the toplevel window.
void connect_window_signals(ShellWindow& window);
// Before the window's memory goes: no signal may reach it afterwards.
void disconnect_window_signals(ShellWindow& window);
// A termination request or the end of the session (a logout hangs up) ends the application
// through the loop, so the exit run event still runs. The caller removes the sources.
[[nodiscard]] std::vector<guint> watch_exit_signals(GtkShell& shell);

}  // namespace tev::webview::linux_gtk
