#pragma once

// Keeps every window of the program on its own pages. A navigation anywhere else is refused and
// the address goes to the desktop's default browser or mail program instead, but only for web
// and mail addresses; a page never opens a window of its own; downloads never start (the shell
// cancels them; files leave the pages through save_file).
//
// Threads: the handlers run on the main thread while a web view decides, and never block;
// show_main_window may be called from any thread.
#include <functional>
#include <string>
#include <string_view>

#include "platform/webview/scheme_policy.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::security {

// The main window as the configuration describes it, kept (managed state) so that a main window
// the person closed can be made again whenever something brings it forward.
struct MainWindowTemplate {
  tev::webview::WindowConfig config;
};

// Makes the main window from the managed template (the window-state plugin restores its
// geometry), on `page_path` and with `first_page_script` where given. Main thread. Does nothing
// when there is no template or the window exists.
void create_main_window(tev::webview::AppHandle& app, const std::string& page_path = {},
                        const std::string& first_page_script = {});

// How to bring the main window forward.
struct MainWindowRequest {
  // Handed to the window manager so that the window may take the focus (a later launch's).
  std::string activation_token;
  // The page path a main window made again opens on ("/record"); empty: the configured page.
  std::string page_path;
  // Runs on the main thread when the window was open already (to tell its page, which a window
  // made again has not loaded yet).
  std::function<void(tev::webview::AppHandle&)> when_open;
};

// Brings the main window forward: made again when the person closed it, then unminimised, shown
// and focused. Any thread: the work is posted to the main thread, in this order.
void show_main_window(tev::webview::AppHandle& app, MainWindowRequest request = {});

// Brings the main window forward on a page of the main page: an open window is sent
// "app://navigate" with the path, a window made again opens on it.
void show_main_window_at(tev::webview::AppHandle& app, const std::string& path);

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
