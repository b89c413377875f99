#pragma once

// Keychain port: one secret per (service, account) pair in the user's default collection.
//
// Contract: every call blocks on D-Bus; run it off the GTK main thread (the pool for blocking
// work, or the command-dispatch thread for the short account commands). There is never a
// plaintext fallback: when no secret service answers, calls fail with Unavailable. Secrets are
// never logged. Once the process stops (the stop token given at creation), a call in flight is
// cancelled (an unlock prompt it raised is dismissed) and answers Unavailable within about a
// second, whatever the keyring does; later calls fail at once.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/base/result.h"

namespace tev::keychain {

enum class KeychainError {
  Unavailable,  // no secret service, or it refused the call
  Locked,       // the item exists but its collection is locked
  InvalidData,  // the stored secret is not valid UTF-8
};

enum class Unlock {
  Never,     // a locked item is reported as Locked; no prompt can appear
  IfNeeded,  // the service may ask the person to unlock the collection
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The secret, or absent when no item exists.
  [[nodiscard]] virtual Result<std::optional<std::string>, KeychainError> read(
      const std::string& service, const std::string& account, Unlock unlock) = 0;
  // Replaces the secret of the existing item or adds the item.
  [[nodiscard]] virtual Result<void, KeychainError> write(const std::string& service,
                                                          const std::string& account,
                                                          const std::string& secret) = 0;
  // Deleting a missing item succeeds.
  [[nodiscard]] virtual Result<void, KeychainError> remove(const std::string& service,
                                                           const std::string& account) = 0;
};

// The Secret Service keychain (libsecret). Creating it makes no D-Bus call.
[[nodiscard]] std::unique_ptr<Keychain> create_secret_service_keychain(std::stop_token stop = {});

}  // namespace tev::keychain
