// The shell's life: plugins, the main-thread queue, events to the pages and the main loop. Its
// windows, web context and signal trampolines live in the shell_*.cpp files beside this one.
#include "platform/webview/linux/gtk_shell.h"

#include <spdlog/spdlog.h>

#include "platform/webview/linux/shell_signals.h"

namespace tev::webview::linux_gtk {

namespace {

gboolean drain_queue(gpointer data) {
  static_cast<MainQueue*>(data)->drain();
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkShell::GtkShell(ShellConfig config, std::vector<std::unique_ptr<Plugin>> plugins,
                   CommandDispatch dispatch)
    : config_(std::move(config)),
      plugins_(std::move(plugins)),
      queue_(std::make_shared<MainQueue>(
          [this] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, queue_.get(), nullptr); })),
      router_(*this, events_, *this, config_.allowed, std::move(dispatch), config_.commands) {}

GtkShell::~GtkShell() {
  forget_display_loss(*this);
  // Plugins end first, newest first: their threads (the single-instance server's hand-overs)
  // post to this shell, so they must stop before its queue and windows go away.
  while (!plugins_.empty()) plugins_.pop_back();
  end_loop();  // a page's late answer to the quit then finds no shell to tell
  leaving_.reset();
  for (auto& [label, window] : windows_) disconnect_window_signals(*window);
}

Result<PluginStart, std::string> GtkShell::initialize_plugins() {
  for (auto& plugin : plugins_) {
    auto started = plugin->initialize(*this);
    if (!started) return fail(std::string(plugin->name()) + ": " + started.error());
    if (*started == PluginStart::EndProcess) return PluginStart::EndProcess;
  }
  return PluginStart::Continue;
}

// --- AppHandle

void GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  post_to_main(
      [this, event = std::string(event), payload] { deliver(events_.deliveries(event, payload)); });
}

void GtkShell::emit_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) {
  if (label.empty()) return;
  post_to_main([this, label = std::string(label), event = std::string(event), payload] {
    deliver(events_.deliveries(event, payload, label));
  });
}

void GtkShell::post_to_main(std::function<void()> fn) { queue_->post(std::move(fn)); }

void GtkShell::show_window(std::string_view label) { activate_window(label, {}); }

void GtkShell::activate_window(std::string_view label, std::string_view activation_token) {
  post_to_main([this, label = std::string(label), token = std::string(activation_token)] {
    ShellWindow* window = window_by_label(label);
    if (!window) return;
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    gtk_window_deiconify(gtk_window);
    gtk_widget_show(window->window);
    if (!token.empty()) gtk_window_set_startup_id(gtk_window, token.c_str());
    gtk_window_present(gtk_window);
  });
}

void GtkShell::hide_window(std::string_view label) {
  post_to_main([this, label = std::string(label)] {
    if (ShellWindow* window = window_by_label(label)) gtk_widget_hide(window->window);
  });
}

bool GtkShell::has_window(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

void GtkShell::exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    if (running_ && !exiting_) {
      exiting_ = true;
      let_pages_leave();
    }
  });
}

// --- Run

int GtkShell::run(std::function<void(AppHandle&, const RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  running_ = true;
  const std::vector<guint> signal_sources = watch_exit_signals(*this);
  run_event(RunEvent{RunEventKind::Ready});
  if (!exiting_) gtk_main();
  running_ = false;
  for (auto& [label, window] : windows_) window_closing(*window);
  // The windows leave the screen now, not when the exit handlers are done and the shell goes:
  // a person who asked Tev to end sees it end.
  for (auto& [label, window] : windows_) gtk_widget_hide(window->window);
  gdk_display_flush(gdk_display_get_default());
  // The display may have gone meanwhile, and its loss have run the steps already.
  if (begin_exit_steps()) {
    run_event(RunEvent{RunEventKind::Exit});
    end_exit_steps();
  }
  // Watched until the exit steps are done: a source removed puts the signal's default action
  // back, and a second Ctrl+C (or a session's SIGTERM after its SIGHUP) would end the process in
  // the middle of a recording's stop. Meanwhile they only mark the loop, which no longer runs.
  for (const guint source : signal_sources) g_source_remove(source);
  return exit_code_;
}

void GtkShell::run_event(const RunEvent& event) {
  for (auto& plugin : plugins_) plugin->on_run_event(*this, event);
  if (on_run_event_) on_run_event_(*this, event);
}

void GtkShell::deliver(const std::vector<EventDelivery>& deliveries) {
  for (const auto& delivery : deliveries) {
    ShellWindow* window = window_by_label(delivery.label);
    if (!window) continue;
    webkit_web_view_evaluate_javascript(window->view, delivery.script.c_str(),
                                        static_cast<gssize>(delivery.script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkShell::route_forget(std::string_view label) { events_.forget_window(label); }

}  // namespace tev::webview::linux_gtk
