#pragma once

// The GTK 3 + WebKitGTK implementation of the shell. Everything here runs on the main thread
// unless a method says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/application.h"
#include "platform/webview/drawn_areas.h"
#include "platform/webview/event_registry.h"
#include "platform/webview/invoke_router.h"
#include "platform/webview/linux/gobject_ptr.h"
#include "platform/webview/main_queue.h"

namespace tev::webview::linux_gtk {

class GtkShell;

// Checks `server`'s certificate against its CA file and, when it passes, lets the pages of
// `context` accept that certificate for its host. Blocks for the one connection (at most 15 s).
bool allow_trusted_server(WebKitWebContext* context, const TrustedServer& server);

// Runs `shell`'s exit steps when the display is lost, before the toolkit ends the process; until
// forget_display_loss. Main thread, after the display is open.
void watch_display_loss(GtkShell& shell);
void forget_display_loss(GtkShell& shell);

// Gives a see-through window's toplevel the surfaces its page draws: only they show and take the
// pointer. Kept in step with the window's size.
void set_drawn_areas(GtkWidget* window, std::vector<DrawnArea> areas);

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

struct ShellWindow {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  // The first page's own start script, taken out once that page has loaded.
  std::unique_ptr<WebKitUserScript, UserScriptUnref> first_page_script;
  // The last button press on the view: moving the window needs the pressing event's data.
  guint press_button = 0;
  double press_x_root = 0;
  double press_y_root = 0;
  guint32 press_time = 0;
  bool fixed_size = false;  // the person cannot resize it; the program sets its size
  bool maximized = false;
  bool fullscreen = false;
  // A close of the window manager is with the page (or the person) until it is answered.
  bool close_pending = false;
  int normal_width = 0;
  int normal_height = 0;
  int normal_x = 0;
  int normal_y = 0;
};

class GtkShell final : public Application, public ShellWindowOps {
 public:
  GtkShell(ShellConfig config, std::vector<std::unique_ptr<Plugin>> plugins,
           CommandDispatch dispatch);
  ~GtkShell() override;

  // Build steps, in order.
  [[nodiscard]] Result<PluginStart, std::string> initialize_plugins();
  void create_web_context();

  // AppHandle (any thread).
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  void show_window(std::string_view label) override;
  void activate_window(std::string_view label, std::string_view activation_token) override;
  void hide_window(std::string_view label) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  void exit(int code) override;

  // AppHandle: native windows (main thread).
  void create_window(const WindowConfig& config) override;
  [[nodiscard]] std::optional<ScreenRect> window_frame(std::string_view label) override;
  [[nodiscard]] std::optional<ScreenRect> work_area(MonitorChoice which,
                                                    std::string_view label) override;
  void set_window_size(std::string_view label, double width, double height) override;
  void set_window_position(std::string_view label, double x, double y) override;
  [[nodiscard]] Result<std::shared_ptr<Panel>, std::string> make_panel(
      std::string_view label) override;

  // Application (main thread).
  int run(std::function<void(AppHandle&, const RunEvent&)> on_run_event) override;

  // ShellWindowOps (main thread).
  void set_theme(std::string_view label, std::optional<Theme> theme) override;
  void start_dragging(std::string_view label) override;
  void toggle_maximize(std::string_view label) override;

  // Called by the GTK and WebKit callbacks.
  void handle_script_message(ShellWindow& window, JSCValue* message,
                             WebKitScriptMessageReply* reply);
  // A see-through window's page reported what it draws.
  void drawn_areas_reported(ShellWindow& window, JSCValue* report);
  void handle_page_request(WebKitURISchemeRequest* request);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  bool decide_policy(ShellWindow& window, WebKitPolicyDecision* decision,
                     WebKitPolicyDecisionType type);
  void new_window_requested(ShellWindow& window, const std::string& uri);
  void window_closing(ShellWindow& window);
  void window_destroyed(ShellWindow& window);
  WebKitWebView* automation_view();
  [[nodiscard]] const ShellIdentity& identity() const { return config_.identity; }
  [[nodiscard]] ShellWindow* window_for_view(WebKitWebView* view);
  [[nodiscard]] ShellWindow* window_by_label(std::string_view label);
  // Routes a page's call; one sent while the pages are leaving holds the quit until answered.
  void route(InvokeRequest request, std::shared_ptr<InvokeReply> reply);
  void route_forget(std::string_view label);
  [[nodiscard]] std::shared_ptr<MainQueue> queue() const { return queue_; }

  // A quit ends the pages without the unload a browser gives them. Each is told it goes (its
  // "pagehide" handlers run: the last words typed, still held by a save delay, are sent), and the
  // loop ends once every page has answered and the calls they sent meanwhile are answered too, or
  // after a short grace.
  struct Leaving;
  void let_pages_leave();
  void settle_leaving();
  void end_leaving_grace();
  void end_loop();

  // The display went away: the exit steps run now, on this call, since the toolkit ends the
  // process as soon as this returns. Nothing when they have run already; when they are running on
  // another thread, waits for them to end. Any thread that finds the display gone.
  void display_lost();

 private:
  void deliver(const std::vector<EventDelivery>& deliveries);
  void run_event(const RunEvent& event);
  // Marks the exit steps running on this thread; false when they are running or done already.
  [[nodiscard]] bool begin_exit_steps();
  void end_exit_steps();
  [[nodiscard]] WindowGeometry geometry_of(const ShellWindow& window) const;
  void apply_geometry(ShellWindow& window, const WindowGeometry& geometry);

  ShellConfig config_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<MainQueue> queue_;
  EventRegistry events_;
  InvokeRouter router_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // readable from any thread
  std::function<void(AppHandle&, const RunEvent&)> on_run_event_;
  int exit_code_ = 0;
  bool running_ = false;
  bool exiting_ = false;
  // The exit run event: not begun, being delivered (on `exit_steps_thread_`), or delivered. Under
  // `exit_steps_mutex_`: a display lost is found on whatever thread touched the display last.
  enum class ExitSteps { NotBegun, Running, Done };
  std::mutex exit_steps_mutex_;
  std::condition_variable exit_steps_ended_;
  ExitSteps exit_steps_ = ExitSteps::NotBegun;
  std::thread::id exit_steps_thread_;
  std::shared_ptr<Leaving> leaving_;  // from the quit's start until the shell goes
};

}  // namespace tev::webview::linux_gtk
