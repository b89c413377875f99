// The desktop session's end over D-Bus: GNOME's session manager on the session bus (client
// registration, the logout inhibitor, the end-of-session signals) and logind on the system bus
// (the "delay" inhibitor for shutdown, PrepareForShutdown).
//
// Private connections, so that a bus that goes away never ends the process, dispatched on a
// thread of our own running its GMainContext: the session is heard while the main loop is busy.
// Every request goes out on that thread, in the order it was made.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/base/linux/glib_ptr.h"
#include "platform/session/desktop_session.h"

namespace tev::session {
namespace {

constexpr int kCallTimeoutMs = 2000;
// How long the release at exit waits for the session's thread: a bus that hangs (a call, or a
// connection that never completes) must not hold the exit beyond it.
constexpr auto kReleaseWait = std::chrono::milliseconds(kCallTimeoutMs + 500);
constexpr guint32 kInhibitLogout = 1;

constexpr const char* kManagerName = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";

using Connection = glib::ObjectPtr<GDBusConnection>;
using Proxy = glib::ObjectPtr<GDBusProxy>;
using Variant = glib::VariantPtr;

Connection connect_to(GBusType bus, GCancellable* cancel) {
  gchar* address = g_dbus_address_get_for_bus_sync(bus, cancel, nullptr);
  if (!address) return nullptr;
  Connection connection(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, nullptr));
  g_free(address);
  if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// A proxy of a service that is running now; none when nobody owns its name (it is never started
// for us).
Proxy proxy_of(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, GCancellable* cancel) {
  if (!connection) return nullptr;
  Proxy proxy(
      g_dbus_proxy_new_sync(connection,
                            static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                         G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
                            nullptr, name, path, interface, cancel, nullptr));
  if (!proxy) return nullptr;
  gchar* owner = g_dbus_proxy_get_name_owner(proxy.get());
  const bool running = owner != nullptr;
  g_free(owner);
  return running ? std::move(proxy) : nullptr;
}

// A signal counts only from the unique name that owns the service now: another client on the bus
// cannot end the application.
bool from_owner(GDBusProxy* proxy, const gchar* sender) {
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  const bool same = owner != nullptr && sender != nullptr && g_strcmp0(owner, sender) == 0;
  g_free(owner);
  return same;
}

Variant call(GDBusProxy* proxy, const char* method, GVariant* parameters, GCancellable* cancel) {
  GError* error = nullptr;
  Variant reply(g_dbus_proxy_call_sync(proxy, method, parameters, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       kCallTimeoutMs, cancel, &error));
  if (error) {
    spdlog::warn("session: {} failed: {}", method, error->message);
    g_error_free(error);
  }
  return reply;
}

class DbusDesktopSession final : public DesktopSession {
 public:
  DbusDesktopSession(std::string app_id, std::string who, EndListener on_end)
      : app_id_(std::move(app_id)),
        who_(std::move(who)),
        on_end_(std::move(on_end)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        cancel_(g_cancellable_new()) {
    const char* startup_id = g_getenv("DESKTOP_AUTOSTART_ID");
    startup_id_ = startup_id ? startup_id : "";
    thread_ = std::thread([this] { run_loop(); });
    post([this] { connect(); });
  }

  ~DbusDesktopSession() override {
    // A call or connection still waiting on a bus that hangs gives up, so the thread can end.
    g_cancellable_cancel(cancel_);
    run_on_loop([this] {
      // Signals stop before the connections go; the process ending drops what is held.
      if (client_) g_signal_handlers_disconnect_by_data(client_.get(), this);
      if (logind_) g_signal_handlers_disconnect_by_data(logind_.get(), this);
      close_delay();
      client_.reset();
      manager_.reset();
      logind_.reset();
      session_bus_.reset();
      system_bus_.reset();
    });
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(cancel_);
  }

  void hold(const std::string& reason) override {
    post([this, reason] { hold_on_loop(reason); });
  }

  void release() override {
    post([this] { release_on_loop(); });
  }

  void release_before_exit() override {
    if (!run_on_loop([this] { release_on_loop(); }, kReleaseWait)) {
      spdlog::warn("session: the session's bus did not take the release in time");
    }
  }

 private:
  void run_loop() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  template <class Fn>
  void post(Fn fn) {
    auto* owned = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Runs fn on the session's thread and waits for it, at most `wait`; false when it has not run
  // by then (it still runs later, while this object lives).
  template <class Fn>
  bool run_on_loop(Fn fn, std::chrono::milliseconds wait = std::chrono::milliseconds::max()) {
    if (g_main_context_is_owner(context_)) {
      fn();
      return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([fn = std::move(fn), done]() mutable {
      fn();
      done->set_value();
    });
    if (wait == std::chrono::milliseconds::max()) {
      finished.wait();
      return true;
    }
    return finished.wait_for(wait) == std::future_status::ready;
  }

  void connect() {
    session_bus_ = connect_to(G_BUS_TYPE_SESSION, cancel_);
    manager_ = proxy_of(session_bus_.get(), kManagerName, kManagerPath, kManagerName, cancel_);
    if (manager_) {
      Variant client = call(manager_.get(), "RegisterClient",
                            g_variant_new("(ss)", app_id_.c_str(), startup_id_.c_str()), cancel_);
      if (client && g_variant_is_of_type(client.get(), G_VARIANT_TYPE("(o)"))) {
        const gchar* path = nullptr;
        g_variant_get(client.get(), "(&o)", &path);
        client_ = proxy_of(session_bus_.get(), kManagerName, path, kClientInterface, cancel_);
        if (client_) {
          g_signal_connect(client_.get(), "g-signal", G_CALLBACK(on_client_signal), this);
        }
      }
    }
    system_bus_ = connect_to(G_BUS_TYPE_SYSTEM, cancel_);
    logind_ = proxy_of(system_bus_.get(), kLogindName, kLogindPath, kLogindInterface, cancel_);
    if (logind_) g_signal_connect(logind_.get(), "g-signal", G_CALLBACK(on_logind_signal), this);
    spdlog::info("session: the session manager is {}, logind is {}",
                 client_ ? "heard" : "not there", logind_ ? "heard" : "not there");
  }

  void hold_on_loop(const std::string& reason) {
    if (holds_++ > 0) return;
    if (manager_) {
      // No window is named: the hold is the application's, whichever window shows.
      Variant cookie = call(
          manager_.get(), "Inhibit",
          g_variant_new("(susu)", app_id_.c_str(), 0u, reason.c_str(), kInhibitLogout), cancel_);
      if (cookie && g_variant_is_of_type(cookie.get(), G_VARIANT_TYPE("(u)"))) {
        g_variant_get(cookie.get(), "(u)", &cookie_);
      }
    }
    if (logind_) take_delay(reason);
  }

  void take_delay(const std::string& reason) {
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    Variant reply(g_dbus_proxy_call_with_unix_fd_list_sync(
        logind_.get(), "Inhibit",
        g_variant_new("(ssss)", "shutdown", who_.c_str(), reason.c_str(), "delay"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, cancel_, &error));
    if (error) {
      spdlog::warn("session: the shutdown delay was refused: {}", error->message);
      g_error_free(error);
    }
    if (reply && fds && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(h)"))) {
      gint32 index = -1;
      g_variant_get(reply.get(), "(h)", &index);
      delay_fd_ = g_unix_fd_list_get(fds, index, nullptr);
    }
    if (fds) g_object_unref(fds);
  }

  void close_delay() {
    if (delay_fd_ >= 0) ::close(delay_fd_);
    delay_fd_ = -1;
  }

  void release_on_loop() {
    // A recording started while the last one's stop was still being recorded holds on.
    if (holds_ > 0 && --holds_ > 0) return;
    if (manager_ && cookie_ != 0) {
      (void)call(manager_.get(), "Uninhibit", g_variant_new("(u)", cookie_), cancel_);
    }
    cookie_ = 0;
    close_delay();
    if (end_answer_pending_) answer_end();
  }

  void answer_end() {
    end_answer_pending_ = false;
    if (client_)
      (void)call(client_.get(), "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), cancel_);
  }

  static void on_client_signal(GDBusProxy* proxy, const gchar* sender, const gchar* signal,
                               GVariant*, gpointer data) {
    if (!from_owner(proxy, sender)) return;
    auto* self = static_cast<DbusDesktopSession*>(data);
    const std::string_view name(signal);
    if (name == "QueryEndSession") {
      // Whether to go on is the inhibitor's to say: the session manager shows its reason.
      self->answer_end();
    } else if (name == "EndSession") {
      // Answered once the recording is stopped and recorded; at once when nothing runs.
      self->end_answer_pending_ = true;
      if (self->holds_ == 0) self->answer_end();
      spdlog::info("session: the session ends");
      self->on_end_();
    } else if (name == "CancelEndSession") {
      self->end_answer_pending_ = false;
    } else if (name == "Stop") {
      spdlog::info("session: the session manager asks Tev to stop");
      self->on_end_();
    }
  }

  static void on_logind_signal(GDBusProxy* proxy, const gchar* sender, const gchar* signal,
                               GVariant* parameters, gpointer data) {
    if (!from_owner(proxy, sender)) return;
    if (std::string_view(signal) != "PrepareForShutdown") return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    if (!starting) return;
    spdlog::info("session: the system shuts down");
    static_cast<DbusDesktopSession*>(data)->on_end_();
  }

  const std::string app_id_;
  const std::string who_;
  const EndListener on_end_;
  std::string startup_id_;
  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* cancel_;
  std::thread thread_;
  // Only on the session's thread.
  Connection session_bus_;
  Connection system_bus_;
  Proxy manager_;
  Proxy client_;
  Proxy logind_;
  int holds_ = 0;
  guint32 cookie_ = 0;
  int delay_fd_ = -1;
  bool end_answer_pending_ = false;
};

}  // namespace

std::unique_ptr<DesktopSession> create_desktop_session(std::string app_id, std::string who,
                                                       EndListener on_end) {
  return std::make_unique<DbusDesktopSession>(std::move(app_id), std::move(who), std::move(on_end));
}

}  // namespace tev::session
