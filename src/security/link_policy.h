#pragma once

// Keeps every window of the program on its own pages. A navigation anywhere else is refused and
// the address goes to the desktop's default browser or mail program instead, but only for web
// and mail addresses; a page never opens a window of its own; downloads never start (the shell
// cancels them; files leave the pages through save_file).
//
// Threads: the handlers run on the main thread while a web view decides, and never block;
// show_main_window may be called from any thread.
#include <string_view>

#include "platform/webview/scheme_policy.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::security {

// Brings the main window forward: unminimise, show, focus, posted to the main thread in that
// order. Does nothing when there is no main window.
void show_main_window(tev::webview::AppHandle& app);

// Exactly the origin of the embedded pages: the app scheme with the host "localhost".
[[nodiscard]] bool is_internal_url(const tev::webview::ParsedUrl& url);

// True lets a window load the address; anything external is handed to open_external_link and
// refused.
[[nodiscard]] bool on_navigation(tev::webview::AppHandle& app, std::string_view url);

// A page asked for a new window: its address goes to open_external_link; no window ever opens.
void on_new_window(tev::webview::AppHandle& app, std::string_view url);

// Opens an "http", "https" or "mailto" address with the desktop's default handler through the
// managed link opener; blocks every other scheme. The outcome is only logged.
void open_external_link(tev::webview::AppHandle& app, std::string_view url);

}  // namespace tev_desktop_lib::security
