// The account commands through the command table, on the in-memory keychain.
#include <gtest/gtest.h>

#include <future>

#include "auth/auth_commands.h"
#include "auth/auth_state.h"
#include "platform/http/fake_client.h"
#include "platform/keychain/fake_keychain.h"
#include "platform/webview/fake/fake_app_handle.h"

namespace tev_desktop_lib::auth {
namespace {

using nlohmann::json;

class AuthCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = std::make_unique<tev::http::FakeClient>([](const tev::http::Request&) {
      tev::http::Response response;
      response.status = 401;
      response.body = R"({"error":{"message":"bad code"}})";
      return response;
    });
    client_ = client.get();
    state_ =
        std::make_shared<AuthState>(runtime_, std::move(client), keychain_, AuthState::Options{});
    app_.manage<AuthState>(state_);
    register_auth_commands(table_);
  }

  // The call's answer: {"ok": bool, "value": ...}.
  json call(const std::string& command, json args = json::object()) {
    std::promise<json> answered;
    auto reply = std::make_shared<tev::webview::InvokeReply>([&answered](bool ok, json value) {
      answered.set_value(json{{"ok", ok}, {"value", std::move(value)}});
    });
    tev::webview::InvokeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    EXPECT_TRUE(table_.dispatch(app_, std::move(request), reply));
    reply.reset();
    return answered.get_future().get();
  }

  tev::runtime::Runtime runtime_{2, 2};
  std::shared_ptr<tev::keychain::FakeKeychain> keychain_ =
      std::make_shared<tev::keychain::FakeKeychain>();
  tev::http::FakeClient* client_ = nullptr;
  std::shared_ptr<AuthState> state_;
  tev::webview::FakeAppHandle app_;
  lib::CommandTable table_{runtime_};
};

TEST_F(AuthCommandsTest, AnswersAndErrorsAsThePagesReadThem) {
  EXPECT_EQ(call("auth_has_session"), json({{"ok", true}, {"value", false}}));
  EXPECT_EQ(call("auth_sign_out"), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("auth_oauth_cancel"), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("auth_refresh"), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("auth_access_token"), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("auth_oauth_start", {{"provider", "Google"}}),
            json({{"ok", false},
                  {"value",
                   {{"body", {{"message", "Unsupported sign-in provider"}}},
                    {"code", "api"},
                    {"status", 400}}}}));
  EXPECT_EQ(call("auth_verify_otp", {{"email", "a@x"}, {"code", "1"}}),
            json({{"ok", false},
                  {"value",
                   {{"body", {{"error", {{"message", "bad code"}}}}},
                    {"code", "api"},
                    {"status", 401}}}}));
  EXPECT_EQ(
      call("calendar_events", {{"timeMin", "today"}, {"timeMax", "tomorrow"}}),
      json({{"ok", false},
            {"value", {{"code", "api"}, {"message", "Invalid time range"}, {"status", 400}}}}));
  keychain_->set_failure(tev::keychain::KeychainError::Unavailable);
  EXPECT_EQ(call("auth_has_session"), json({{"ok", false}, {"value", {{"code", "keychain"}}}}));
  EXPECT_EQ(call("auth_sign_out"), json({{"ok", false}, {"value", {{"code", "keychain"}}}}));
}

TEST_F(AuthCommandsTest, MissingArgumentsNeverReachTheBody) {
  const auto refused = call("auth_verify_otp", {{"email", "a@x"}});
  EXPECT_FALSE(refused.at("ok").get<bool>());
  EXPECT_TRUE(client_->requests().empty());
  EXPECT_FALSE(call("calendar_events", {{"timeMin", 5}, {"timeMax", "x"}}).at("ok").get<bool>());
}

}  // namespace
}  // namespace tev_desktop_lib::auth
