#include "platform/keychain/fake_keychain.h"

namespace tev::keychain {

Result<std::optional<std::string>, KeychainError> FakeKeychain::read(const std::string& service,
                                                                     const std::string& account,
                                                                     Unlock) {
  const std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  const auto found = items_.find({service, account});
  if (found == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{found->second};
}

Result<void, KeychainError> FakeKeychain::write(const std::string& service,
                                                const std::string& account,
                                                const std::string& secret) {
  const std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  items_[{service, account}] = secret;
  return {};
}

Result<void, KeychainError> FakeKeychain::remove(const std::string& service,
                                                 const std::string& account) {
  const std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  items_.erase({service, account});
  return {};
}

void FakeKeychain::set_failure(std::optional<KeychainError> failure) {
  const std::lock_guard lock(mutex_);
  failure_ = failure;
}

}  // namespace tev::keychain
