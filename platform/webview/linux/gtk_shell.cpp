#include "platform/webview/linux/gtk_shell.h"

#include <glib-unix.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

#include "platform/webview/app_paths.h"
#include "platform/webview/bridge_script.h"
#include "platform/webview/scheme_policy.h"

namespace tev::webview::linux_gtk {

namespace {

gboolean drain_queue(gpointer data) {
  static_cast<MainQueue*>(data)->drain();
  return G_SOURCE_REMOVE;
}

std::filesystem::path cache_folder(std::string_view identifier) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    return std::filesystem::path(cache) / identifier;
  }
  return app_data_folder(identifier).parent_path().parent_path().parent_path() / ".cache" /
         identifier;
}

// --- GTK and WebKit signal trampolines. No exception may cross into C.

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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->window_closing(*window);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->window_destroyed(*window);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    static_cast<GtkShell*>(data)->handle_page_request(request);
  } catch (const std::exception& error) {
    spdlog::error("webview: serving a page file failed: {}", error.what());
    GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, gerror);
    g_error_free(gerror);
  }
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    static_cast<GtkShell*>(data)->handle_ipc_request(request);
  } catch (const std::exception& error) {
    spdlog::error("webview: an ipc call failed: {}", error.what());
    GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, gerror);
    g_error_free(gerror);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Files leave the pages only through the save command.
  webkit_download_cancel(download);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const auto& identity = shell->identity();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(identity.version_major),
                                      static_cast<guint64>(identity.version_minor),
                                      static_cast<guint64>(identity.version_patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
  spdlog::info("webview: an automation session started");
}

// A window the person cannot resize. GTK's own non-resizable mode sizes the window after its
// content's request and ignores later resizes; equal minimum and maximum sizes keep the window
// at exactly the size the program gives it, and tell the window manager so.
void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window, width, height);
}

// A see-through window needs a visual with an alpha channel, chosen before the window is
// realized; the page then draws on a clear view.
void make_see_through(ShellWindow& window) {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window.view, &clear);
  if (gtk_widget_get_realized(window.window)) return;
  GdkScreen* screen = gtk_widget_get_screen(window.window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(window.window, visual);
  }
  gtk_widget_set_app_paintable(window.window, TRUE);
}

std::optional<ScreenRect> monitor_work_area(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  if (scale <= 0 || area.width <= 0 || area.height <= 0) return std::nullopt;
  // GDK answers in logical points already; the port speaks physical pixels and the scale.
  return ScreenRect{static_cast<double>(area.x) * scale, static_cast<double>(area.y) * scale,
                    static_cast<double>(area.width) * scale,
                    static_cast<double>(area.height) * scale, static_cast<double>(scale)};
}

GdkMonitor* monitor_under_pointer(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The display answers the nearest monitor for a point outside every monitor; only one that
  // holds the point counts.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) return nullptr;
  GdkRectangle bounds{};
  gdk_monitor_get_geometry(monitor, &bounds);
  const bool inside =
      x >= bounds.x && x < bounds.x + bounds.width && y >= bounds.y && y < bounds.y + bounds.height;
  return inside ? monitor : nullptr;
}

// A panel keeps only its window's label: the window is looked up at each call, so a panel whose
// window has gone does nothing.
class GtkPanel final : public Panel {
 public:
  GtkPanel(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  void show() override {
    if (ShellWindow* window = shell_.window_by_label(label_)) gtk_widget_show(window->window);
  }
  void hide() override {
    if (ShellWindow* window = shell_.window_by_label(label_)) gtk_widget_hide(window->window);
  }
  void order_front() override {
    ShellWindow* window = shell_.window_by_label(label_);
    if (!window) return;
    if (GdkWindow* native = gtk_widget_get_window(window->window)) gdk_window_raise(native);
  }

 private:
  GtkShell& shell_;
  std::string label_;
};

}  // namespace

GtkShell::GtkShell(ShellConfig config, std::vector<std::unique_ptr<Plugin>> plugins,
                   CommandDispatch dispatch)
    : config_(std::move(config)),
      plugins_(std::move(plugins)),
      queue_(std::make_shared<MainQueue>(
          [this] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, queue_.get(), nullptr); })),
      router_(*this, events_, *this, config_.allowed, std::move(dispatch)) {}

GtkShell::~GtkShell() {
  // Plugins end first, newest first: their threads (the single-instance server's hand-overs)
  // post to this shell, so they must stop before its queue and windows go away.
  while (!plugins_.empty()) plugins_.pop_back();
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->content.get(), window.get());
    if (window->window) {
      g_signal_handlers_disconnect_by_data(window->view, window.get());
      g_signal_handlers_disconnect_by_data(window->window, window.get());
    }
  }
}

Result<PluginStart, std::string> GtkShell::initialize_plugins() {
  for (auto& plugin : plugins_) {
    auto started = plugin->initialize(*this);
    if (!started) return fail(std::string(plugin->name()) + ": " + started.error());
    if (*started == PluginStart::EndProcess) return PluginStart::EndProcess;
  }
  return PluginStart::Continue;
}

void GtkShell::create_web_context() {
  const auto data = app_data_folder(config_.identity.identifier);
  const auto cache = cache_folder(config_.identity.identifier);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string app_scheme(kAppScheme);
  const std::string ipc_scheme(kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());
  webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), on_page_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme.c_str(), on_ipc_request, this,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// --- AppHandle

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  post_to_main(
      [this, event = std::string(event), payload] { deliver(events_.deliveries(event, payload)); });
}

void GtkShell::emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) {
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
      gtk_main_quit();
    }
  });
}

// --- Windows

void GtkShell::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) {
    spdlog::warn("webview: a window labelled {} exists already", config.label);
    return;
  }
  auto owned = std::make_unique<ShellWindow>();
  ShellWindow* window = owned.get();
  window->shell = this;
  window->label = config.label;

  // Each window has its own content manager, so its bridge knows its label.
  window->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = window->content.get();
  const std::string handler(kBridgeHandler);
  const std::string world(kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), window);
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  const std::string isolated = isolated_bridge_script();
  WebKitUserScript* isolated_script = webkit_user_script_new_for_world(
      isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
  webkit_user_content_manager_add_script(content, isolated_script);
  webkit_user_script_unref(isolated_script);
  const std::string page = page_bridge_script(config.label);
  WebKitUserScript* page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(page_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const bool automated = config_.automation && config.label == "main";
  window->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   window);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window);
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = widget;
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_width || config.min_height) {
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = config.max_width.value_or(G_MAXINT16);
    hints.max_height = config.max_height.value_or(G_MAXINT16);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask != 0) {
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(hint_mask));
  }
  if (!config.resizable) {
    window->fixed_size = true;
    fix_size(gtk_window, config.width, config.height);
  }
  gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, config.always_on_top ? TRUE : FALSE);
  if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
  gtk_window_set_focus_on_map(gtk_window, config.focus ? TRUE : FALSE);
  if (config.transparent) make_see_through(*window);
  if (config.x && config.y) {
    gtk_window_move(gtk_window, *config.x, *config.y);
  } else if (config.center) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), window);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), window);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window);

  for (auto& plugin : plugins_) {
    if (auto geometry = plugin->restore_window(config.label)) apply_geometry(*window, *geometry);
  }
  if (config.maximized) gtk_window_maximize(gtk_window);
  if (config.fullscreen) gtk_window_fullscreen(gtk_window);

  windows_.emplace(config.label, std::move(owned));
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }

  std::string path = config.url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  webkit_web_view_load_uri(window->view, (std::string(kAppOrigin) + "/" + path).c_str());
  gtk_widget_show(GTK_WIDGET(window->view));
  if (config.visible) gtk_widget_show(widget);
}

void GtkShell::apply_geometry(ShellWindow& window, const WindowGeometry& geometry) {
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  gtk_window_set_default_size(gtk_window, geometry.width, geometry.height);
  gtk_window_resize(gtk_window, geometry.width, geometry.height);
  if (geometry.x && geometry.y) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_NONE);
    gtk_window_move(gtk_window, *geometry.x, *geometry.y);
  }
  gtk_window_set_decorated(gtk_window, geometry.decorations ? TRUE : FALSE);
  if (geometry.maximized) gtk_window_maximize(gtk_window);
  if (geometry.fullscreen) gtk_window_fullscreen(gtk_window);
}

std::optional<ScreenRect> GtkShell::window_frame(std::string_view label) {
  ShellWindow* window = window_by_label(label);
  if (!window) return std::nullopt;
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(gtk_window, &x, &y);
  gtk_window_get_size(gtk_window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(window->window);
  if (scale <= 0 || width <= 0 || height <= 0) return std::nullopt;
  return ScreenRect{static_cast<double>(x) * scale, static_cast<double>(y) * scale,
                    static_cast<double>(width) * scale, static_cast<double>(height) * scale,
                    static_cast<double>(scale)};
}

std::optional<ScreenRect> GtkShell::work_area(MonitorChoice which, std::string_view label) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  switch (which) {
    case MonitorChoice::UnderPointer:
      return monitor_work_area(monitor_under_pointer(display));
    case MonitorChoice::OfWindow: {
      ShellWindow* window = window_by_label(label);
      GdkWindow* native = window ? gtk_widget_get_window(window->window) : nullptr;
      if (!native) return std::nullopt;
      return monitor_work_area(gdk_display_get_monitor_at_window(display, native));
    }
    case MonitorChoice::Primary:
      return monitor_work_area(gdk_display_get_primary_monitor(display));
  }
  return std::nullopt;
}

void GtkShell::set_window_size(std::string_view label, double width, double height) {
  ShellWindow* window = window_by_label(label);
  const long w = std::lround(width);
  const long h = std::lround(height);
  if (!window || w <= 0 || h <= 0 || w > G_MAXINT16 || h > G_MAXINT16) return;
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  if (window->fixed_size) fix_size(gtk_window, static_cast<int>(w), static_cast<int>(h));
  gtk_window_resize(gtk_window, static_cast<int>(w), static_cast<int>(h));
}

void GtkShell::set_window_position(std::string_view label, double x, double y) {
  ShellWindow* window = window_by_label(label);
  if (!window || !std::isfinite(x) || !std::isfinite(y)) return;
  if (std::abs(x) > G_MAXINT16 || std::abs(y) > G_MAXINT16) return;
  gtk_window_move(GTK_WINDOW(window->window), static_cast<int>(std::lround(x)),
                  static_cast<int>(std::lround(y)));
}

Result<std::shared_ptr<Panel>, std::string> GtkShell::make_panel(std::string_view label) {
  ShellWindow* window = window_by_label(label);
  if (!window) return fail("no window labelled " + std::string(label));
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  // A utility window floats beside the application's windows; the hints below are read by the
  // window manager when the window is mapped, so they hold from the first show on.
  gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  gtk_window_set_keep_above(gtk_window, TRUE);
  gtk_window_stick(gtk_window);
  gtk_window_set_focus_on_map(gtk_window, FALSE);
  make_see_through(*window);
  return std::shared_ptr<Panel>(std::make_shared<GtkPanel>(*this, window->label));
}

WindowGeometry GtkShell::geometry_of(const ShellWindow& window) const {
  WindowGeometry geometry;
  geometry.width = window.normal_width;
  geometry.height = window.normal_height;
  if (geometry.width <= 0 || geometry.height <= 0) {
    gtk_window_get_size(GTK_WINDOW(window.window), &geometry.width, &geometry.height);
  }
  if (window.normal_width > 0) {
    geometry.x = window.normal_x;
    geometry.y = window.normal_y;
  }
  geometry.maximized = window.maximized;
  geometry.fullscreen = window.fullscreen;
  geometry.decorations = gtk_window_get_decorated(GTK_WINDOW(window.window)) != FALSE;
  return geometry;
}

void GtkShell::window_closing(ShellWindow& window) {
  const WindowGeometry geometry = geometry_of(window);
  for (auto& plugin : plugins_) plugin->window_closing(window.label, geometry);
}

void GtkShell::window_destroyed(ShellWindow& window) {
  const std::string label = window.label;
  g_signal_handlers_disconnect_by_data(window.content.get(), &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.window, &window);
  events_.forget_window(label);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  windows_.erase(label);
  if (windows_.empty()) exit(0);
}

ShellWindow* GtkShell::window_for_view(WebKitWebView* view) {
  for (auto& [label, window] : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

ShellWindow* GtkShell::window_by_label(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

WebKitWebView* GtkShell::automation_view() {
  ShellWindow* main = window_by_label("main");
  if (!main || !webkit_web_view_is_controlled_by_automation(main->view)) return nullptr;
  return main->view;
}

// --- Run

int GtkShell::run(std::function<void(AppHandle&, const RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  running_ = true;
  // A termination request or the end of the session (a logout hangs up) ends the application
  // through the loop, so the exit run event still runs.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signal, on_exit_signal, this));
  }
  run_event(RunEvent{RunEventKind::Ready});
  if (!exiting_) gtk_main();
  for (const guint source : signal_sources) g_source_remove(source);
  running_ = false;
  for (auto& [label, window] : windows_) window_closing(*window);
  run_event(RunEvent{RunEventKind::Exit});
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

void GtkShell::route(InvokeRequest request, std::shared_ptr<InvokeReply> reply) {
  router_.route(std::move(request), std::move(reply));
}

void GtkShell::route_forget(std::string_view label) { events_.forget_window(label); }

// --- Shell window commands

void GtkShell::set_theme(std::string_view, std::optional<Theme> theme) {
  // GTK 3 has one application-wide dark preference, not one per window.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (theme) {
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 *theme == Theme::Dark ? TRUE : FALSE, nullptr);
  } else {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
}

void GtkShell::start_dragging(std::string_view label) {
  ShellWindow* window = window_by_label(label);
  if (!window || window->press_button == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window->window), static_cast<gint>(window->press_button),
                             static_cast<gint>(window->press_x_root),
                             static_cast<gint>(window->press_y_root), window->press_time);
}

void GtkShell::toggle_maximize(std::string_view label) {
  ShellWindow* window = window_by_label(label);
  if (!window) return;
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  if (gtk_window_is_maximized(gtk_window)) {
    gtk_window_unmaximize(gtk_window);
  } else {
    gtk_window_maximize(gtk_window);
  }
}

}  // namespace tev::webview::linux_gtk
