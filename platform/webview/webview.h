#pragma once

// The desktop web-view shell as the rest of the program sees it: plain C++ types only, so that
// command bodies, state objects and events are testable without a display.
//
// Threads: the shell delivers invokes on the main (event-loop) thread. Every method of AppHandle
// may be called from any thread; window operations and event deliveries are posted to the main
// thread and take effect there in the order posted.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace tev::webview {

struct WindowConfig;

// A rectangle on the screen in physical pixels, with the scale factor of the monitor it was read
// on: logical points are physical pixels divided by the scale. The origin is the top-left corner
// of the primary display; y grows downwards.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

// Which monitor a work area is read from.
enum class MonitorChoice {
  UnderPointer,  // the one whose bounds hold the mouse pointer
  OfWindow,      // the one the window is on
  Primary,
};

// A window turned into a floating panel: kept above other windows, on every workspace, out of
// the taskbar and pager, never taking the focus when it is shown, on a see-through background.
// Main thread only.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Raises it above the other windows without giving it the focus.
  virtual void order_front() = 0;
  // A click on it leaves the application that is active active: the panel takes the keyboard
  // only for typing, when the pointer is over something editable. Why it cannot, otherwise.
  [[nodiscard]] virtual std::optional<std::string> make_non_activating() = 0;
};

// One command call from a page.
struct InvokeRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  // JSON pointers, relative to `args`, of members given more than once in their object ("/draft/
  // title"); `args` keeps the last of them. Commands whose records refuse a repeated field read it.
  std::vector<std::string> repeated_keys;
  std::string body;                            // raw bytes of an ipc POST; empty for JSON calls
  std::map<std::string, std::string> headers;  // request headers of an ipc POST, names lower case
  std::string window_label;
  // The sending view's current URI, read by the shell at the moment of the call, never taken
  // from the page.
  std::string url;
};

// Answers one invoke exactly once: the first resolve or reject wins, later calls are ignored.
// Callable from any thread. A reply dropped unanswered rejects, so no page promise hangs forever.
// The answer reaches the page with its members in the order the value holds them: a record keeps
// its field order, a sorted `nlohmann::json` converts and arrives sorted.
class InvokeReply {
 public:
  // Receives the one answer, on the thread that answers.
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;

  explicit InvokeReply(Sink sink);
  ~InvokeReply();
  InvokeReply(const InvokeReply&) = delete;
  InvokeReply& operator=(const InvokeReply&) = delete;

  void resolve(nlohmann::ordered_json value);
  void reject(nlohmann::ordered_json value);
  [[nodiscard]] bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, nlohmann::ordered_json value);

  std::atomic<bool> answered_{false};
  Sink sink_;
};

// Managed state objects, one per type, registered once and shared for the life of the process.
class StateRegistry {
 public:
  // False (and nothing changes) when a state of this type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // Null when no state of this type was registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The application as commands and plugins reach it. Every method may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event to every listener of every window (emit) or of one window (emit_to).
  // The payload reaches the page with its keys in the order it holds them: pages may rely on
  // the order of a fixed structure. A sorted `nlohmann::json` converts and arrives sorted.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) = 0;

  // Runs fn on the main thread, after every closure posted before it. Does not wait.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Window operations, posted to the main thread; an unknown label does nothing.
  // show_window unminimises, shows and focuses, in that order.
  virtual void show_window(std::string_view label) = 0;
  // Like show_window, passing on the activation token a launcher gave a later launch, so that
  // the window manager lets the window take the focus.
  virtual void activate_window(std::string_view label, std::string_view activation_token) = 0;
  virtual void hide_window(std::string_view label) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;

  // Ends the event loop; the process exits after the exit run event.
  virtual void exit(int code) = 0;

  // Native windows: main thread only, answered at once. An unknown label answers nothing and
  // changes nothing.
  // Creates a window of the app origin showing config.url.
  virtual void create_window(const WindowConfig& config) = 0;
  // The window's position (its top-left corner) and size.
  [[nodiscard]] virtual std::optional<ScreenRect> window_frame(std::string_view label) = 0;
  // The work area (the monitor without panels and docks) of the chosen monitor; `label` names
  // the window for OfWindow. Nothing when the windowing system cannot tell.
  [[nodiscard]] virtual std::optional<ScreenRect> work_area(MonitorChoice which,
                                                            std::string_view label) = 0;
  // Size and position in logical points.
  virtual void set_window_size(std::string_view label, double width, double height) = 0;
  virtual void set_window_position(std::string_view label, double x, double y) = 0;
  // Turns an existing window into a panel (see Panel); the error says why it could not.
  [[nodiscard]] virtual Result<std::shared_ptr<Panel>, std::string> make_panel(
      std::string_view label) = 0;

  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_.manage<T>(std::move(state));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return states_.state<T>();
  }

 private:
  StateRegistry states_;
};

// A window the shell creates (the main window from the configuration, the dock at run time).
struct WindowConfig {
  std::string label;
  std::string url;  // a path of the app origin, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  std::optional<int> x;
  std::optional<int> y;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;  // whether showing the window gives it the focus
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool maximized = false;
  bool fullscreen = false;
  // Run in the page's world at document start of the window's first page only: neither a reload
  // nor a later page runs it. Empty for none.
  std::string first_page_script;
};

// One embedded page file as the asset table answers it.
struct Asset {
  std::string bytes;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Security-Policy
};

// Lookup of one absolute asset path ("/index.html"); nullopt when absent.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// Whether the window with this label, showing this URI, may call this command.
using PermissionCheck = std::function<bool(std::string_view window_label, std::string_view url,
                                           std::string_view command)>;

// Runs an application command; false when the name is not one of the application's commands
// (the reply is then untouched). Called on the main thread.
using CommandDispatch =
    std::function<bool(AppHandle& app, InvokeRequest request, std::shared_ptr<InvokeReply> reply)>;

// Whether a name is one of the application's commands (byte for byte). Any thread.
using CommandLookup = std::function<bool(std::string_view command)>;

// Events of the running application, delivered on the main thread.
enum class RunEventKind { Ready, Reopen, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  bool has_visible_windows = false;  // Reopen
};

}  // namespace tev::webview
