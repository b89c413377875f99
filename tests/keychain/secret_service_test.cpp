// Runs against the private gnome-keyring of scripts/test-env.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keychain/keychain.h"

namespace tev::keychain {
namespace {

constexpr const char* kService = "ai.tevlumen.desktop.test";

TEST(SecretServiceKeychain, WriteReplaceReadDelete) {
  auto keychain = create_secret_service_keychain();
  const std::string account = "refresh_token";
  ASSERT_TRUE(keychain->remove(kService, account));
  auto absent = keychain->read(kService, account, Unlock::Never);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(keychain->write(kService, account, "first"));
  ASSERT_TRUE(keychain->write(kService, account, "second \xc3\xa9"));
  auto stored = keychain->read(kService, account, Unlock::Never);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), "second \xc3\xa9");

  // Another account of the same service is another item.
  auto other = keychain->read(kService, "other", Unlock::Never);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(keychain->remove(kService, account));
  ASSERT_TRUE(keychain->remove(kService, account));  // a missing item deletes fine
  auto gone = keychain->read(kService, account, Unlock::Never);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(SecretServiceKeychain, NoSecretServiceIsAnErrorNotAFallback) {
  // A bus without a keyring: libsecret answers ServiceUnknown at once.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto keychain = create_secret_service_keychain();
  const auto read = keychain->read(kService, "refresh_token", Unlock::Never);
  const auto written = keychain->write(kService, "refresh_token", "x");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), KeychainError::Unavailable);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), KeychainError::Unavailable);
}

}  // namespace
}  // namespace tev::keychain
