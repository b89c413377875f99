#include <gtk/gtk.h>

#include "platform/webview/application.h"
#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview {

ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandDispatch dispatch) {
  dispatch_ = std::move(dispatch);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupStep setup) {
  setup_ = std::move(setup);
  return *this;
}

Result<std::unique_ptr<Application>, BuildError> ApplicationBuilder::build(ShellConfig config) {
  auto shell = std::make_unique<linux_gtk::GtkShell>(std::move(config), std::move(plugins_),
                                                     std::move(dispatch_));
  // Plugins first: a later launch hands over and ends before it touches the display.
  auto started = shell->initialize_plugins();
  if (!started) return fail(BuildError{BuildError::Kind::Failed, started.error()});
  if (*started == PluginStart::EndProcess) {
    return fail(BuildError{BuildError::Kind::HandedOver, "another instance took over"});
  }
  // The shell is an X11 client; on a Wayland session it runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(BuildError{BuildError::Kind::Failed, "cannot open the X11 display"});
  }
  watch_display_loss(*shell);
  shell->create_web_context();
  for (auto& manage : states_) manage(*shell);
  if (setup_) {
    auto ready = setup_(*shell);
    if (!ready) return fail(BuildError{BuildError::Kind::Failed, ready.error()});
  }
  return std::unique_ptr<Application>(std::move(shell));
}

void show_start_failure(const std::string& window_title, const std::string& message,
                        const std::string& detail) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), window_title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // The window leaves the screen before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tev::webview
