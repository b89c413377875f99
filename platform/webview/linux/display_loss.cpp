// The end of the display. GDK ends the process from inside the Xlib call that finds the
// connection gone (its IO error handler calls _exit), before the main loop hears anything, so the
// application's exit steps would never run. The handler installed here runs them first, on the
// thread that found the loss, then lets GDK's handler end the process as before. Nothing in the
// exit steps needs the display: the audio engine and the session records are elsewhere.
#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview::linux_gtk {

namespace {

std::atomic<GtkShell*> watching{nullptr};
// How long a thread that found the display gone waits for exit steps already running elsewhere;
// they end by their own deadline well before, so this only bounds a step that hangs.
constexpr std::chrono::seconds kExitStepsBackstop{10};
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

bool GtkShell::begin_exit_steps() {
  std::lock_guard lock(exit_steps_mutex_);
  if (exit_steps_ != ExitSteps::NotBegun) return false;
  exit_steps_ = ExitSteps::Running;
  exit_steps_thread_ = std::this_thread::get_id();
  return true;
}

void GtkShell::end_exit_steps() {
  {
    std::lock_guard lock(exit_steps_mutex_);
    exit_steps_ = ExitSteps::Done;
  }
  exit_steps_ended_.notify_all();
}

void GtkShell::display_lost() {
  if (!on_run_event_) return;
  {
    std::unique_lock lock(exit_steps_mutex_);
    // The steps ran already, or run while the windows are taken down after them: nothing to add.
    if (exit_steps_ == ExitSteps::Done) return;
    if (exit_steps_ == ExitSteps::Running && exit_steps_thread_ != std::this_thread::get_id()) {
      // A quit's steps on the main thread while another thread found the loss: the process ends
      // as soon as this returns, so it waits for them (they keep to their own deadline).
      spdlog::warn("webview: the display is gone while the exit steps run; waiting for them");
      if (!exit_steps_ended_.wait_for(lock, kExitStepsBackstop,
                                      [this] { return exit_steps_ == ExitSteps::Done; })) {
        spdlog::error("webview: the exit steps did not end within {} s of the display's loss",
                      kExitStepsBackstop.count());
      }
      return;
    }
    // Otherwise they start here, or they were running on this very thread and touched the display
    // (a nested call that cannot return to them): they run again, and wait for what the first
    // run left in flight.
    exit_steps_ = ExitSteps::Running;
    exit_steps_thread_ = std::this_thread::get_id();
  }
  spdlog::warn("webview: the display is gone; ending now");
  try {
    on_run_event_(*this, RunEvent{RunEventKind::Exit});
  } catch (const std::exception& error) {
    spdlog::error("webview: the exit steps failed at the display's loss: {}", error.what());
  }
  end_exit_steps();
}

}  // namespace tev::webview::linux_gtk
