// The shell's native windows: creating them, their geometry, panels and window commands.
#include <gdk/gdkx.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include "platform/webview/app_menu.h"
#include "platform/webview/bridge_script.h"
#include "platform/webview/linux/gtk_shell.h"
#include "platform/webview/linux/shell_signals.h"
#include "platform/webview/scheme_policy.h"

namespace tev::webview::linux_gtk {

namespace {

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

// The X server's own visual of a screen without a compositor. GDK prefers a visual fit for GL,
// which the X server then keeps offscreen and paints back whole: measured on X server 21.1, a
// window of such a visual shows black over all of its rectangle outside its outline, while one
// of the server's own visual shows what lies underneath there.
GdkVisual* server_visual(GdkScreen* screen) {
  if (!GDK_IS_X11_SCREEN(screen)) return nullptr;
  Screen* x_screen = gdk_x11_screen_get_xscreen(screen);
  return gdk_x11_screen_lookup_visual(GDK_X11_SCREEN(screen),
                                      XVisualIDFromVisual(DefaultVisualOfScreen(x_screen)));
}

// The visual of a see-through window on its screen as it is now: with a compositor one with an
// alpha channel, so the page draws on a clear view; without one the X server's own, and the
// window's outline (the surfaces its page draws) is all that shows.
GdkVisual* see_through_visual(GdkScreen* screen) {
  return gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen)
                                          : server_visual(screen);
}

// A compositor started or ended. An X window keeps the visual it was made with: one with an
// alpha channel left without a compositor shows black over its whole rectangle, and stays so
// under the next compositor; one without keeps the page's clear background opaque. The window is
// made again on the visual the screen needs now, where it was: its web view stays, and with it
// the page, which is neither reloaded nor told anything but that it was hidden for a moment.
void follow_compositing(GtkWidget* widget, GdkScreen* screen) {
  GdkVisual* wanted = see_through_visual(screen);
  if (wanted == nullptr || wanted == gtk_widget_get_visual(widget)) return;
  GtkWindow* window = GTK_WINDOW(widget);
  if (!gtk_widget_get_realized(widget)) {
    gtk_widget_set_visual(widget, wanted);
    return;
  }
  const bool shown = gtk_widget_get_visible(widget);
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  if (shown) gtk_widget_hide(widget);
  gtk_widget_unrealize(widget);
  gtk_widget_set_visual(widget, wanted);
  gtk_window_move(window, x, y);
  if (shown) gtk_widget_show(widget);
  // The web view keeps no picture of its page across a new window: the page is painted afresh
  // only when it changes, and a background colour given anew is such a change.
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(widget));
  if (WEBKIT_IS_WEB_VIEW(view)) {
    GdkRGBA background{};
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &background);
    GdkRGBA nudged = background;
    nudged.alpha = background.alpha > 0.5 ? 0 : 1;
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &nudged);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  }
}

// A see-through window, its visual chosen before the window is realized and again whenever the
// screen's compositing changes.
void make_see_through(ShellWindow& window) {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(window.view, &clear);
  GObject* object = G_OBJECT(window.window);
  if (g_object_get_data(object, "tev-follows-compositing") == nullptr) {
    g_object_set_data(object, "tev-follows-compositing", GINT_TO_POINTER(1));
    g_signal_connect_object(gtk_widget_get_screen(window.window), "composited-changed",
                            G_CALLBACK(follow_compositing), window.window, G_CONNECT_SWAPPED);
  }
  gtk_widget_set_app_paintable(window.window, TRUE);
  if (gtk_widget_get_realized(window.window)) return;
  if (GdkVisual* visual = see_through_visual(gtk_widget_get_screen(window.window))) {
    gtk_widget_set_visual(window.window, visual);
  }
}

// The application's own menu (Show, the update items, Quit) behind a menu button in the window's
// title bar. The button shows the live model, so items the updater adds or renames appear as
// they change; the items' actions are the menu's "app" group.
void show_app_menu(AppMenu& menu, GtkWindow* window, const std::string& title) {
  GMenuModel* bar = G_MENU_MODEL(menu.menu_model());
  if (bar == nullptr || g_menu_model_get_n_items(bar) == 0) return;
  GMenuModel* own = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU);
  if (own == nullptr) return;
  gtk_widget_insert_action_group(GTK_WIDGET(window), "app", G_ACTION_GROUP(menu.action_group()));
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  GtkWidget* button = gtk_menu_button_new();
  gtk_widget_set_tooltip_text(button, title.c_str());
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), own);
  g_object_unref(own);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), button);
  gtk_widget_show_all(header);
  gtk_window_set_titlebar(window, header);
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

// A panel takes the focus when clicked only where the person is about to type: the window
// manager reads the hint at the click.
void take_focus_for_typing(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer window) {
  const gboolean editable = webkit_hit_test_result_context_is_editable(hit);
  if (gtk_window_get_accept_focus(GTK_WINDOW(window)) != editable) {
    gtk_window_set_accept_focus(GTK_WINDOW(window), editable);
  }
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
  std::optional<std::string> make_non_activating() override {
    ShellWindow* window = shell_.window_by_label(label_);
    if (!window) return "no window labelled " + label_;
    // Only an X window can tell the window manager that a click does not give it the focus.
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window->window))) {
      return std::string("the display server gives every window it clicks the focus");
    }
    gtk_window_set_accept_focus(GTK_WINDOW(window->window), FALSE);
    g_signal_connect(window->view, "mouse-target-changed", G_CALLBACK(take_focus_for_typing),
                     window->window);
    return std::nullopt;
  }

 private:
  GtkShell& shell_;
  std::string label_;
};

}  // namespace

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
  connect_content_signals(*window, handler);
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
  if (config.transparent) {
    // A see-through window shows only what its page draws: the page's surfaces are measured in
    // the isolated world and reported to a handler of that world alone.
    const std::string drawn(kDrawnAreasHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, drawn.c_str(),
                                                                           world.c_str());
    connect_drawn_areas_signal(*window);
    const std::string measuring = drawn_areas_script();
    WebKitUserScript* drawn_script = webkit_user_script_new_for_world(
        measuring.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(content, drawn_script);
    webkit_user_script_unref(drawn_script);
  }
  if (!config_.page_start_script.empty()) {
    WebKitUserScript* start_script = webkit_user_script_new(
        config_.page_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, start_script);
    webkit_user_script_unref(start_script);
  }
  if (!config.first_page_script.empty()) {
    window->first_page_script.reset(webkit_user_script_new(
        config.first_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content, window->first_page_script.get());
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A driven session drives the pages of both windows; a driver session starts on the main one.
  const bool automated = config_.automation && (config.label == "main" || config.label == "dock");
  window->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  connect_view_signals(*window);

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
  if (config.label == "main" && config.decorations) {
    if (const auto menu = state<AppMenu>()) show_app_menu(*menu, gtk_window, config.title);
  }
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, config.always_on_top ? TRUE : FALSE);
  if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
  gtk_window_set_focus_on_map(gtk_window, config.focus ? TRUE : FALSE);
  if (config.transparent) {
    make_see_through(*window);
    // Nothing shows, and nothing takes the pointer, until the page says what it draws.
    set_drawn_areas(widget, {});
  }
  if (config.x && config.y) {
    gtk_window_move(gtk_window, *config.x, *config.y);
  } else if (config.center) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
  connect_window_signals(*window);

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
  disconnect_window_signals(window);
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

namespace {

// Whether `button` of the pointer is down now. The page asks for a move some time after the press;
// a move begun once the button is up would follow the pointer until the next click.
bool button_held(GtkWidget* widget, guint button) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer || button < 1 || button > 5) return false;
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

}  // namespace

void GtkShell::start_dragging(std::string_view label) {
  ShellWindow* window = window_by_label(label);
  if (!window || window->press_button == 0) return;
  if (!button_held(window->window, window->press_button)) return;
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
