// The end of the display. GDK ends the process from inside the Xlib call that finds the
// connection gone (its IO error handler calls _exit), before the main loop hears anything, so the
// application's exit steps would never run. The handler installed here runs them first, on the
// thread that found the loss, then lets GDK's handler end the process as before. Nothing in the
// exit steps needs the display: the audio engine and the session records are elsewhere.
#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>

#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview::linux_gtk {

namespace {

std::atomic<GtkShell*> watching{nullptr};
XIOErrorHandler toolkit_handler = nullptr;

int on_display_lost(Display* display) {
  if (GtkShell* shell = watching.load()) shell->display_lost();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  if (toolkit_handler) return toolkit_handler(display);
  std::_Exit(1);
}

}  // namespace

void watch_display_loss(GtkShell& shell) {
  watching.store(&shell);
  // Once per process: the handler is Xlib's, not the display's, and GDK sets its own once.
  static const bool installed = [] {
    toolkit_handler = XSetIOErrorHandler(on_display_lost);
    return true;
  }();
  (void)installed;
}

void forget_display_loss(GtkShell& shell) {
  GtkShell* expected = &shell;
  watching.compare_exchange_strong(expected, nullptr);
}

void GtkShell::display_lost() {
  // Once, and not when the exit steps already ran: a loss while the windows are taken down after
  // them changes nothing.
  if (exit_steps_done_ || !on_run_event_) return;
  exit_steps_done_ = true;
  spdlog::warn("webview: the display is gone; ending now");
  try {
    on_run_event_(*this, RunEvent{RunEventKind::Exit});
  } catch (const std::exception& error) {
    spdlog::error("webview: the exit steps failed at the display's loss: {}", error.what());
  }
}

}  // namespace tev::webview::linux_gtk
