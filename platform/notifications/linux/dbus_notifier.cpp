// User notifications over org.freedesktop.Notifications on the session bus.
//
// One private bus connection, made lazily so that a bus or server that appears later is still
// found. Signals are dispatched on a thread of our own running its GMainContext; a click is
// believed only when it comes from the unique name that owns the notification service and names
// a notification we posted, so another client on the bus cannot fake one.
#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/linux/glib_ptr.h"
#include "platform/notifications/notifications.h"

namespace tev::notifications {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

using Connection = glib::ObjectPtr<GDBusConnection>;
using Variant = glib::VariantPtr;
using Error = glib::ErrorPtr;

class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(std::string app_name, std::chrono::milliseconds timeout)
      : app_name_(std::move(app_name)),
        timeout_ms_(static_cast<int>(timeout.count())),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        thread_([this] { run_loop(); }) {}

  ~DbusNotifier() override {
    // Unsubscribe on the loop's own thread so no signal callback runs while we tear down.
    run_on_loop([this] {
      if (connection_ && subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
      }
      subscription_ = 0;
      connection_.reset();
    });
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Access access() override {
    std::string owner;
    return server_owner(owner) ? Access::Authorized : Access::Unavailable;
  }

  Result<void, NotifyError> post(std::string_view identifier, std::string_view title,
                                 std::string_view body) override {
    std::string owner;
    if (!server_owner(owner)) return fail(NotifyError::Unavailable);
    GDBusConnection* connection = nullptr;
    guint32 replaces = 0;
    bool markup = false;
    {
      std::lock_guard lock(mutex_);
      connection = connection_.get();
      const auto found = ids_by_identifier_.find(std::string(identifier));
      if (found != ids_by_identifier_.end()) replaces = found->second;
      markup = body_markup_;
    }
    std::string body_text(body);
    if (markup) {
      gchar* escaped =
          g_markup_escape_text(body_text.data(), static_cast<gssize>(body_text.size()));
      body_text = escaped;
      g_free(escaped);
    }
    const std::string summary(title);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* raw_error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection, kService, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces, "", summary.c_str(),
                      body_text.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, &raw_error));
    Error error(raw_error);
    if (!reply) {
      if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return fail(NotifyError::Timeout);
      }
      return fail(NotifyError::Refused);
    }
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    std::lock_guard lock(mutex_);
    if (replaces != 0 && replaces != id) identifiers_by_id_.erase(replaces);
    ids_by_identifier_[std::string(identifier)] = id;
    identifiers_by_id_[id] = std::string(identifier);
    return {};
  }

  void set_click_listener(ClickListener listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

 private:
  void run_loop() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // Runs fn on the loop's thread and waits for it.
  template <class Fn>
  void run_on_loop(Fn fn) {
    if (g_main_context_is_owner(context_)) {
      fn();
      return;
    }
    struct Call {
      Fn fn;
      std::promise<void> done;
    } call{std::move(fn), {}};
    auto finished = call.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->fn();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &call);
    finished.wait();
  }

  // Makes sure we are connected and a server owns the service; answers its unique name.
  bool server_owner(std::string& owner) {
    ensure_connected();
    GDBusConnection* connection = nullptr;
    {
      std::lock_guard lock(mutex_);
      connection = connection_.get();
    }
    if (!connection) return false;
    GError* raw_error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &raw_error));
    Error error(raw_error);
    if (!reply) {
      if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        std::lock_guard lock(mutex_);
        connection_lost_ = true;
      }
      return false;
    }
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(&s)", &name);
    owner = name;
    bool ask_capabilities = false;
    {
      std::lock_guard lock(mutex_);
      ask_capabilities = owner != owner_;
      owner_ = owner;
    }
    if (ask_capabilities) read_capabilities(connection);
    return true;
  }

  void read_capabilities(GDBusConnection* connection) {
    Variant reply(g_dbus_connection_call_sync(
        connection, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, nullptr));
    bool markup = false;
    if (reply) {
      GVariantIter* iter = nullptr;
      const gchar* capability = nullptr;
      g_variant_get(reply.get(), "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &capability)) {
        if (std::string_view(capability) == "body-markup") markup = true;
      }
      g_variant_iter_free(iter);
    }
    std::lock_guard lock(mutex_);
    body_markup_ = markup;
  }

  void ensure_connected() {
    {
      std::lock_guard lock(mutex_);
      if (connection_ && !connection_lost_) return;
    }
    run_on_loop([this] { connect_on_loop(); });
  }

  void connect_on_loop() {
    {
      std::lock_guard lock(mutex_);
      if (connection_ && !connection_lost_) return;
    }
    if (connection_ && subscription_ != 0) {
      g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
      subscription_ = 0;
    }
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    Connection connection(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_free(address);
    if (!connection) return;
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    // The sender is checked in the callback against the service's current owner.
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection.get(), nullptr, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &DbusNotifier::on_signal, this, nullptr);
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
    connection_lost_ = false;
    subscription_ = subscription;
    owner_.clear();
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    static_cast<DbusNotifier*>(data)->handle_signal(sender ? sender : "", signal, parameters);
  }

  void handle_signal(std::string_view sender, std::string_view signal, GVariant* parameters) {
    ClickListener listener;
    std::string identifier;
    {
      std::lock_guard lock(mutex_);
      if (owner_.empty() || sender != owner_) return;
      if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = identifiers_by_id_.find(id);
        if (found == identifiers_by_id_.end() || std::string_view(action) != "default") return;
        identifier = found->second;
        listener = listener_;
      } else if (signal == "NotificationClosed" &&
                 g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        const auto found = identifiers_by_id_.find(id);
        if (found != identifiers_by_id_.end()) {
          ids_by_identifier_.erase(found->second);
          identifiers_by_id_.erase(found);
        }
        return;
      } else {
        return;
      }
    }
    if (listener) listener(identifier);
  }

  const std::string app_name_;
  const int timeout_ms_;
  GMainContext* context_;
  GMainLoop* loop_;

  std::mutex mutex_;  // guards everything below that other threads read
  Connection connection_;
  bool connection_lost_ = false;
  guint subscription_ = 0;  // touched on the loop's thread only
  std::string owner_;
  bool body_markup_ = false;
  std::map<std::string, guint32> ids_by_identifier_;
  std::map<guint32, std::string> identifiers_by_id_;
  ClickListener listener_;

  std::thread thread_;  // last: starts after every member above exists
};

}  // namespace

std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name,
                                             std::chrono::milliseconds timeout) {
  return std::make_unique<DbusNotifier>(std::move(app_name), timeout);
}

}  // namespace tev::notifications
