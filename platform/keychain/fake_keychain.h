#pragma once

// In-memory keychain for unit tests, with a switch that makes every call fail.
#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain/keychain.h"

namespace tev::keychain {

class FakeKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>, KeychainError> read(const std::string& service,
                                                         const std::string& account,
                                                         Unlock unlock) override;
  Result<void, KeychainError> write(const std::string& service, const std::string& account,
                                    const std::string& secret) override;
  Result<void, KeychainError> remove(const std::string& service,
                                     const std::string& account) override;

  // While set, every call fails with this error.
  void set_failure(std::optional<KeychainError> failure);

 private:
  std::mutex mutex_;
  std::optional<KeychainError> failure_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace tev::keychain
