// Secret Service keychain through libsecret.
//
// Each call runs libsecret's asynchronous form on a main context of the calling thread's own, so
// that it can end when the process does: an unlock prompt nobody answers (a locked keyring asks
// the person, who may never reply) or a keyring that hangs would otherwise hold the thread, and
// with it the end of the process, for ever. libsecret's own blocking forms offer a cancellable,
// but they run the cancellation's follow-up (the prompt's dismissal) on the cancelling thread's
// main context, which no longer runs at exit.
#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stop_token>

#include "platform/base/linux/glib_ptr.h"
#include "platform/keychain/keychain.h"

namespace tev::keychain {
namespace {

// After the stop a cancelled call gets this long to wind down (dismissing its prompt) before the
// caller stops waiting for it.
constexpr std::chrono::milliseconds kCancelGrace{1000};

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "ai.tevlumen.desktop.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct SecretValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;
using Error = glib::ErrorPtr;
using AsyncResult = glib::ObjectPtr<GAsyncResult>;

Attributes attributes_of(const std::string& service, const std::string& account) {
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  return attributes;
}

// One asynchronous call in flight. Owned by the waiting thread until the call answers; a call
// the waiter gave up on is left to its callback, which may never run (its context is no longer
// iterated), so it is deliberately not freed.
struct PendingCall {
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
  bool cancel_sent = false;
  bool given_up = false;

  ~PendingCall() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
  }
};

void on_answer(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean give_up(gpointer data) {
  static_cast<PendingCall*>(data)->given_up = true;
  return G_SOURCE_REMOVE;
}

// Runs on the call's own thread and context, so what the cancellation sets off (dismissing an
// open prompt) answers there too.
gboolean cancel_call(gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  call->cancel_sent = true;
  g_cancellable_cancel(call->cancellable);
  GSource* grace = g_timeout_source_new(static_cast<guint>(kCancelGrace.count()));
  g_source_set_callback(grace, give_up, call, nullptr);
  g_source_attach(grace, g_main_context_get_thread_default());
  g_source_unref(grace);
  return G_SOURCE_REMOVE;
}

// Starts `start(cancellable, callback, data)` and waits for its answer on a fresh main context;
// null when the stop came first and the call did not end within the grace after it.
template <class Start>
AsyncResult run_call(const std::stop_token& stop, Start start) {
  if (stop.stop_requested()) return nullptr;
  glib::MainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  auto call = std::make_unique<PendingCall>();
  start(call->cancellable, on_answer, call.get());
  {
    GMainContext* raw_context = context.get();
    PendingCall* raw_call = call.get();
    // The stopping thread only wakes this one; the cancellation itself happens here.
    std::stop_callback on_stop(stop, [raw_context, raw_call] {
      GSource* source = g_idle_source_new();
      g_source_set_callback(source, cancel_call, raw_call, nullptr);
      g_source_attach(source, raw_context);
      g_source_unref(source);
    });
    while (!call->result && !call->given_up) g_main_context_iteration(context.get(), TRUE);
  }
  g_main_context_pop_thread_default(context.get());
  if (!call->result) {
    // Its callback may still be queued on the abandoned context: leave it the memory it writes.
    (void)call.release();
    return nullptr;
  }
  return AsyncResult(G_ASYNC_RESULT(g_object_ref(call->result)));
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::stop_token stop) : stop_(std::move(stop)) {}

  Result<std::optional<std::string>, KeychainError> read(const std::string& service,
                                                         const std::string& account,
                                                         Unlock unlock) override {
    const Attributes attributes = attributes_of(service, account);
    // Without SECRET_SEARCH_UNLOCK a locked collection never brings up a prompt; its items are
    // found but come back locked, which tells "locked" from "absent".
    int flags = SECRET_SEARCH_LOAD_SECRETS;
    if (unlock == Unlock::IfNeeded) flags |= SECRET_SEARCH_UNLOCK;
    const auto searched =
        run_call(stop_, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
          secret_service_search(nullptr, schema(), attributes.get(),
                                static_cast<SecretSearchFlags>(flags), cancel, done, data);
        });
    if (!searched) return fail(KeychainError::Unavailable);
    GError* raw_error = nullptr;
    std::unique_ptr<GList, ItemListDeleter> items(
        secret_service_search_finish(nullptr, searched.get(), &raw_error));
    Error error(raw_error);
    if (error) return fail(KeychainError::Unavailable);
    if (!items) return std::optional<std::string>{};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return fail(KeychainError::Locked);
    std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
    if (!value) {
      const auto loaded =
          run_call(stop_, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
            secret_item_load_secret(item, cancel, done, data);
          });
      if (!loaded) return fail(KeychainError::Unavailable);
      if (!secret_item_load_secret_finish(item, loaded.get(), &raw_error)) {
        error.reset(raw_error);
        return fail(KeychainError::Unavailable);
      }
      value.reset(secret_item_get_secret(item));
      if (!value) return fail(KeychainError::Locked);
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (data == nullptr) return std::optional<std::string>{std::string()};
    if (!g_utf8_validate(data, static_cast<gssize>(length), nullptr)) {
      return fail(KeychainError::InvalidData);
    }
    return std::optional<std::string>{std::string(data, length)};
  }

  Result<void, KeychainError> write(const std::string& service, const std::string& account,
                                    const std::string& secret) override {
    const Attributes attributes = attributes_of(service, account);
    const auto stored =
        run_call(stop_, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
          secret_password_storev(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 "Tev sign-in", secret.c_str(), cancel, done, data);
        });
    if (!stored) return fail(KeychainError::Unavailable);
    GError* raw_error = nullptr;
    const gboolean done = secret_password_store_finish(stored.get(), &raw_error);
    Error error(raw_error);
    if (!done || error) return fail(KeychainError::Unavailable);
    return {};
  }

  Result<void, KeychainError> remove(const std::string& service,
                                     const std::string& account) override {
    const Attributes attributes = attributes_of(service, account);
    const auto cleared =
        run_call(stop_, [&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
          secret_password_clearv(schema(), attributes.get(), cancel, done, data);
        });
    if (!cleared) return fail(KeychainError::Unavailable);
    GError* raw_error = nullptr;
    // FALSE without an error means nothing matched: a missing item counts as deleted.
    secret_password_clear_finish(cleared.get(), &raw_error);
    Error error(raw_error);
    if (error) return fail(KeychainError::Unavailable);
    return {};
  }

 private:
  const std::stop_token stop_;
};

}  // namespace

std::unique_ptr<Keychain> create_secret_service_keychain(std::stop_token stop) {
  return std::make_unique<SecretServiceKeychain>(std::move(stop));
}

}  // namespace tev::keychain
