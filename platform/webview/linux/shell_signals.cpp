// The GTK and WebKit signals of the shell's windows, and the process signals that end it. The
// trampolines turn C callbacks into calls on the shell; no exception may cross into C.
#include "platform/webview/linux/shell_signals.h"

#include <glib-unix.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <initializer_list>
#include <memory>
#include <string>

namespace tev::webview::linux_gtk {

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  try {
    window->shell->handle_script_message(*window, value, reply);
  } catch (const std::exception& error) {
    spdlog::error("webview: a command call failed: {}", error.what());
    webkit_script_message_reply_return_error_message(reply, "internal error");
  }
  return TRUE;
}

gboolean on_drawn_areas(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  try {
    window->shell->drawn_areas_reported(*window, value);
  } catch (const std::exception& error) {
    spdlog::error("webview: a drawn-surface report failed: {}", error.what());
  }
  // Nothing to answer, but a reply left open would keep the script's promise waiting.
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  try {
    return window->shell->decide_policy(*window, decision, type) ? TRUE : FALSE;
  } catch (const std::exception& error) {
    spdlog::error("webview: a navigation decision failed: {}", error.what());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // A new document has no callbacks of the old one: its listeners go.
  if (event == WEBKIT_LOAD_COMMITTED) window->shell->route_forget(window->label);
  // The first page ran its start script when its document began; later pages must not.
  if (event == WEBKIT_LOAD_FINISHED && window->first_page_script) {
    webkit_user_content_manager_remove_script(window->content.get(),
                                              window->first_page_script.get());
    window->first_page_script.reset();
  }
}

WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // A page never opens a window of its own (window.open); the handler may hand the address to
  // the desktop instead. Links with a target of their own come as a new-window decision.
  auto* window = static_cast<ShellWindow*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && *uri) window->shell->new_window_requested(*window, uri);
  return nullptr;
}

gboolean on_exit_signal(gpointer data) {
  spdlog::info("webview: ending on a termination signal");
  static_cast<GtkShell*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  spdlog::error("webview: the page process of window {} ended (reason {}); reloading",
                window->label, static_cast<int>(reason));
  webkit_web_view_reload(view);
}

void on_view_close(WebKitWebView*, gpointer data) {
  // A close asked for by the page's session (an automation client closing the window) closes
  // the window the same way the window manager's close button does.
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->window_closing(*window);
  gtk_widget_destroy(window->window);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->press_button = event->button;
  window->press_x_root = event->x_root;
  window->press_y_root = event->y_root;
  window->press_time = event->time;
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // The size and place to restore are the last ones of the normal (not maximized) window.
  if (!window->maximized && !window->fullscreen) {
    gtk_window_get_size(GTK_WINDOW(widget), &window->normal_width, &window->normal_height);
    gtk_window_get_position(GTK_WINDOW(widget), &window->normal_x, &window->normal_y);
  }
  return FALSE;
}

// The page's before-unload handlers, run as the page would before it goes: true when one of them
// asks to stay (work not yet saved).
constexpr const char* kAskPageToLeave =
    "(() => { const event = new Event('beforeunload', {cancelable: true});"
    " window.dispatchEvent(event); return event.defaultPrevented; })()";

// Which window a close question belongs to; the window may have gone by the time it is answered.
struct CloseQuestion {
  GtkShell* shell;
  std::string label;
  WebKitWebView* view;
};

ShellWindow* window_of(const CloseQuestion& question) {
  ShellWindow* window = question.shell->window_by_label(question.label);
  return window && window->view == question.view ? window : nullptr;
}

void close_now(ShellWindow& window) {
  window.shell->window_closing(window);
  gtk_widget_destroy(window.window);
}

void delete_question(gpointer data, GClosure*) { delete static_cast<CloseQuestion*>(data); }

void on_leave_answer(GtkDialog* dialog, gint response, gpointer data) {
  const CloseQuestion question = *static_cast<CloseQuestion*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // deletes the question
  ShellWindow* window = window_of(question);
  if (!window) return;
  window->close_pending = false;
  if (response == GTK_RESPONSE_ACCEPT) close_now(*window);
}

void on_page_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseQuestion> question(static_cast<CloseQuestion*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A page that cannot answer does not hold the window.
  const bool stay = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  ShellWindow* window = window_of(*question);
  if (!window) return;
  if (!stay) {
    window->close_pending = false;
    close_now(*window);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window->window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Leave this page?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "Changes you made may not be saved.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Stay", GTK_RESPONSE_CANCEL, "Leave",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(window->window)));
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_leave_answer), question.release(),
                        delete_question, GConnectFlags{});
  gtk_widget_show(dialog);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager's close button asks the page first: its before-unload handlers may ask
  // the person to stay (work not yet saved). A page whose process hangs does not hold the window.
  auto* window = static_cast<ShellWindow*>(data);
  if (window->close_pending) return TRUE;
  if (!webkit_web_view_get_is_web_process_responsive(window->view)) {
    window->shell->window_closing(*window);
    return FALSE;
  }
  window->close_pending = true;
  webkit_web_view_evaluate_javascript(
      window->view, kAskPageToLeave, -1, nullptr, nullptr, nullptr, on_page_answer,
      new CloseQuestion{window->shell, window->label, window->view});
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->window_destroyed(*window);
}

struct SignalHandler {
  const char* signal;
  GCallback callback;
};

// Every handler gets the window as its data, by which disconnect_window_signals finds them all.
void connect_handlers(gpointer instance, std::initializer_list<SignalHandler> handlers,
                      ShellWindow& window) {
  for (const SignalHandler& handler : handlers) {
    g_signal_connect(instance, handler.signal, handler.callback, &window);
  }
}

}  // namespace

void connect_content_signals(ShellWindow& window, const std::string& handler) {
  g_signal_connect(window.content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), &window);
}

void connect_drawn_areas_signal(ShellWindow& window) {
  g_signal_connect(
      window.content.get(),
      ("script-message-with-reply-received::" + std::string(kDrawnAreasHandler)).c_str(),
      G_CALLBACK(on_drawn_areas), &window);
}

void connect_view_signals(ShellWindow& window) {
  connect_handlers(window.view,
                   {{"decide-policy", G_CALLBACK(on_decide_policy)},
                    {"load-changed", G_CALLBACK(on_load_changed)},
                    {"create", G_CALLBACK(on_create)},
                    {"web-process-terminated", G_CALLBACK(on_web_process_terminated)},
                    {"button-press-event", G_CALLBACK(on_button_press)},
                    {"close", G_CALLBACK(on_view_close)}},
                   window);
}

void connect_window_signals(ShellWindow& window) {
  connect_handlers(window.window,
                   {{"window-state-event", G_CALLBACK(on_window_state)},
                    {"configure-event", G_CALLBACK(on_configure)},
                    {"delete-event", G_CALLBACK(on_delete)},
                    {"destroy", G_CALLBACK(on_destroy)}},
                   window);
}

void disconnect_window_signals(ShellWindow& window) {
  g_signal_handlers_disconnect_by_data(window.content.get(), &window);
  if (window.window) {
    g_signal_handlers_disconnect_by_data(window.view, &window);
    g_signal_handlers_disconnect_by_data(window.window, &window);
  }
}

std::vector<guint> watch_exit_signals(GtkShell& shell) {
  std::vector<guint> sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sources.push_back(g_unix_signal_add(signal, on_exit_signal, &shell));
  }
  return sources;
}

}  // namespace tev::webview::linux_gtk
