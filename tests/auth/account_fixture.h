#pragma once

// An AuthState on the real keyring of scripts/test-env (an item of its own per test) and a
// private fake web service, with the pauses of a refresh recorded instead of slept.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "auth/auth_state.h"
#include "auth/url_safe.h"
#include "platform/keychain/keychain.h"
#include "tests/support/fake_service.h"

namespace tev_desktop_lib::auth {

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = tev::test::FakeService::start();
    options_.service_address = service_->address();
    options_.ca_file = service_->ca_file();
    options_.keychain_service = "ai.tevlumen.desktop.test-" + random_url_safe(6);
    options_.sleep = [this](std::chrono::nanoseconds pause) -> tev::runtime::Task<void> {
      const std::lock_guard lock(mutex_);
      pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
      co_return;
    };
    make_state();
  }

  void TearDown() override {
    if (keychain_) (void)keychain_->remove(options_.keychain_service, kKeychainAccount);
  }

  void make_state() {
    auto created = AuthState::create(runtime_, keychain_, options_);
    ASSERT_TRUE(created);
    state_ = *created;
  }

  std::optional<std::string> stored_refresh() {
    auto read =
        keychain_->read(options_.keychain_service, kKeychainAccount, tev::keychain::Unlock::Never);
    EXPECT_TRUE(read);
    return read.value_or(std::nullopt);
  }

  // A signed-in pair made by the service without a sign-in request, stored as a sign-in would.
  TokenPair sign_in_directly(int expires_in = 3600) {
    const auto pair =
        service_->control("tokens", {{"email", "person@example.com"}, {"expires_in", expires_in}});
    TokenPair tokens{pair.at("access").get<std::string>(), pair.at("refresh").get<std::string>()};
    EXPECT_TRUE(state_->store_tokens(tokens));
    return tokens;
  }

  std::vector<long> pauses() {
    const std::lock_guard lock(mutex_);
    return pauses_;
  }

  tev::runtime::Runtime runtime_{2, 2};
  std::unique_ptr<tev::test::FakeService> service_;
  std::shared_ptr<tev::keychain::Keychain> keychain_ =
      tev::keychain::create_secret_service_keychain();
  AuthState::Options options_;
  std::shared_ptr<AuthState> state_;
  std::mutex mutex_;
  std::vector<long> pauses_;
};

}  // namespace tev_desktop_lib::auth
