// Secret Service keychain through libsecret.
#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include "platform/keychain/keychain.h"

namespace tev::keychain {
namespace {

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
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SecretValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>, KeychainError> read(const std::string& service,
                                                         const std::string& account,
                                                         Unlock unlock) override {
    std::unique_ptr<GHashTable, HashTableDeleter> attributes(
        g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    // Without SECRET_SEARCH_UNLOCK a locked collection never brings up a prompt; its items are
    // found but come back locked, which tells "locked" from "absent".
    int flags = SECRET_SEARCH_LOAD_SECRETS;
    if (unlock == Unlock::IfNeeded) flags |= SECRET_SEARCH_UNLOCK;
    GError* raw_error = nullptr;
    std::unique_ptr<GList, ItemListDeleter> items(
        secret_service_search_sync(nullptr, schema(), attributes.get(),
                                   static_cast<SecretSearchFlags>(flags), nullptr, &raw_error));
    std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    if (error) return fail(KeychainError::Unavailable);
    if (!items) return std::optional<std::string>{};
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return fail(KeychainError::Locked);
    std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
    if (!value) {
      if (!secret_item_load_secret_sync(item, nullptr, &raw_error)) {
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
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Tev sign-in", secret.c_str(), nullptr, &raw_error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    if (!stored || error) return fail(KeychainError::Unavailable);
    return {};
  }

  Result<void, KeychainError> remove(const std::string& service,
                                     const std::string& account) override {
    GError* raw_error = nullptr;
    // FALSE without an error means nothing matched: a missing item counts as deleted.
    secret_password_clear_sync(schema(), nullptr, &raw_error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    if (error) return fail(KeychainError::Unavailable);
    return {};
  }
};

}  // namespace

std::unique_ptr<Keychain> create_secret_service_keychain() {
  return std::make_unique<SecretServiceKeychain>();
}

}  // namespace tev::keychain
