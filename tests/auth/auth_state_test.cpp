// AuthState on the fake HTTP client and the in-memory keychain: refresh rules, concurrency, the
// order of writes, sign-out during a refresh, and the browser sign-in's channel.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "auth/auth_state.h"
#include "auth/url_safe.h"
#include "platform/http/fake_client.h"
#include "platform/keychain/fake_keychain.h"

namespace tev_desktop_lib::auth {
namespace {

using nlohmann::json;
using tev::http::FakeClient;
using tev::http::Request;
using tev::http::Response;

Response answer(std::uint16_t status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string token_expiring_in(std::int64_t seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return base64url_encode(R"({"alg":"none"})") + "." +
         base64url_encode(json{{"exp", now + seconds}}.dump()) + ".x";
}

class AuthStateTest : public ::testing::Test {
 protected:
  void make_state(FakeClient::Handler handler) {
    auto client = std::make_unique<FakeClient>(std::move(handler));
    client_ = client.get();
    AuthState::Options options;
    options.service_address = "https://api.example.test/";
    options.sleep = [this](std::chrono::nanoseconds pause) -> tev::runtime::Task<void> {
      {
        const std::lock_guard lock(sleeps_mutex_);
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
      }
      co_return;
    };
    options.open_url = [this](const std::string& url) {
      const std::lock_guard lock(opened_mutex_);
      opened_.push_back(url);
      return open_result_;
    };
    options.sign_in_timeout = sign_in_timeout_;
    state_ = std::make_shared<AuthState>(runtime_, std::move(client), keychain_, options);
  }

  void store_refresh(const std::string& token) {
    ASSERT_TRUE(keychain_->write(kKeychainService, kKeychainAccount, token));
  }
  std::optional<std::string> stored_refresh() {
    return keychain_->read(kKeychainService, kKeychainAccount, tev::keychain::Unlock::Never)
        .value_or(std::nullopt);
  }
  // Holds the fake's answer until `count` callers wait for the refresh under way, so that they
  // certainly joined it. False when they never do: a refresh that is not shared leaves nobody
  // waiting, and the bound keeps that a failure instead of a hang.
  bool other_callers_queued(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_->refreshes_waiting() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::vector<long> sleeps() {
    const std::lock_guard lock(sleeps_mutex_);
    return sleeps_;
  }
  // The addresses handed to the browser; the attempt opens them on a runtime thread.
  std::vector<std::string> opened() {
    const std::lock_guard lock(opened_mutex_);
    return opened_;
  }

  tev::runtime::Runtime runtime_{2, 2};
  std::shared_ptr<tev::keychain::FakeKeychain> keychain_ =
      std::make_shared<tev::keychain::FakeKeychain>();
  FakeClient* client_ = nullptr;
  std::shared_ptr<AuthState> state_;
  std::mutex sleeps_mutex_;
  std::vector<long> sleeps_;
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
  bool open_result_ = true;
  std::chrono::nanoseconds sign_in_timeout_ = std::chrono::seconds(600);
};

TEST(ApiUrl, TrailingSlashesOfTheAddressAreDropped) {
  for (const char* address : {"https://h.test", "https://h.test/", "https://h.test//"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(api_url(address, "/auth/verify-otp"), "https://h.test/v1/auth/verify-otp");
  }
}

TEST(AuthErrorJson, ApiErrorCarriesBodyCodeAndStatusInSortedOrder) {
  const auto error = AuthError::api(400, json{{"message", "Unsupported sign-in provider"}});
  EXPECT_EQ(serialize_auth_error(error).dump(),
            R"({"body":{"message":"Unsupported sign-in provider"},"code":"api","status":400})");
  EXPECT_EQ(serialize_auth_error(AuthError(AuthErrorCode::BadResponse)).dump(),
            R"({"code":"bad_response"})");
  EXPECT_EQ(auth_error_display(AuthError(AuthErrorCode::Expired)), "the session has expired");
}

TEST_F(AuthStateTest, RefreshOutcomesByAnswer) {
  struct Case {
    const char* name;
    std::uint16_t status;
    const char* body;
    std::size_t requests;
    std::optional<AuthErrorCode> error;
    bool item_kept;
    std::vector<long> pauses;
  };
  const Case cases[] = {
      {"200 pair", 200, R"({"accessToken":"a2","refreshToken":"r2"})", 1, std::nullopt, true, {}},
      {"402 is like a lost connection", 402, "{}", 3, AuthErrorCode::Network, true, {1, 3}},
      {"503 retried", 503, "", 3, AuthErrorCode::Network, true, {1, 3}},
      {"401 clears", 401, "{}", 1, AuthErrorCode::Expired, false, {}},
      {"400 clears", 400, "{}", 1, AuthErrorCode::Expired, false, {}},
      {"403 clears", 403, "{}", 1, AuthErrorCode::Expired, false, {}},
      {"empty refresh token",
       200,
       R"({"accessToken":"a2","refreshToken":""})",
       1,
       AuthErrorCode::BadResponse,
       true,
       {}},
      {"not JSON", 200, "<html>", 1, AuthErrorCode::BadResponse, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    make_state([&](const Request&) { return answer(c.status, c.body); });
    store_refresh("r1");
    auto result = runtime_.block_on(state_->refresh_tokens());
    EXPECT_EQ(client_->requests().size(), c.requests);
    EXPECT_EQ(sleeps(), c.pauses);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, *c.error);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->value_or(""), "a2");
      EXPECT_EQ(state_->current_access_token(), "a2");
    }
    EXPECT_EQ(stored_refresh().has_value(), c.item_kept);
    if (!c.error) {
      EXPECT_EQ(stored_refresh(), "r2");
    }
  }
}

TEST_F(AuthStateTest, RefreshSendsTheStoredTokenAsSortedJson) {
  make_state([](const Request&) {
    return answer(200, R"({"tokens":{"access":"a"},"refreshToken":"r"})");
  });
  store_refresh("r1");
  ASSERT_TRUE(runtime_.block_on(state_->refresh_tokens()));
  const auto sent = client_->requests().at(0);
  EXPECT_EQ(sent.url, "https://api.example.test/v1/auth/refresh-tokens");
  EXPECT_EQ(sent.body, R"({"refreshToken":"r1"})");
  EXPECT_EQ(sent.method, tev::http::Method::Post);
}

TEST_F(AuthStateTest, NoStoredSessionAnswersNullWithoutARequest) {
  make_state([](const Request&) { return answer(500, ""); });
  store_refresh("");  // an empty item means no session
  EXPECT_EQ(state_->has_refresh_token().value_or(true), false);
  auto refreshed = runtime_.block_on(state_->refresh_tokens());
  auto valid = runtime_.block_on(state_->valid_access_token());
  ASSERT_TRUE(refreshed && valid);
  EXPECT_FALSE(refreshed->has_value());
  EXPECT_FALSE(valid->has_value());
  EXPECT_TRUE(client_->requests().empty());
}

TEST_F(AuthStateTest, UsableTokenIsAnsweredWithoutARequestAndAnExpiringOneIsRefreshed) {
  make_state(
      [](const Request&) { return answer(200, R"({"accessToken":"new","refreshToken":"r2"})"); });
  store_refresh("r1");
  const std::string fresh = token_expiring_in(3600);
  ASSERT_TRUE(state_->store_tokens({fresh, "r1"}));
  EXPECT_EQ(runtime_.block_on(state_->valid_access_token()).value_or(std::nullopt), fresh);
  EXPECT_TRUE(client_->requests().empty());

  ASSERT_TRUE(state_->store_tokens({token_expiring_in(30), "r1"}));
  EXPECT_EQ(runtime_.block_on(state_->valid_access_token()).value_or(std::nullopt), "new");
  EXPECT_EQ(client_->requests().size(), 1u);
}

TEST_F(AuthStateTest, SimultaneousCallersShareOneRefresh) {
  std::atomic<bool> all_waited{true};
  make_state([this, &all_waited](const Request&) {
    if (!other_callers_queued(2)) all_waited = false;
    return answer(200, R"({"accessToken":"shared","refreshToken":"r2"})");
  });
  store_refresh("r1");
  std::vector<std::future<tev::Result<std::optional<std::string>, AuthError>>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(
        std::launch::async, [this] { return runtime_.block_on(state_->valid_access_token()); }));
  }
  for (auto& caller : callers) {
    EXPECT_EQ(caller.get().value_or(std::nullopt), "shared");
  }
  EXPECT_TRUE(all_waited) << "the refresh answered before the other callers queued behind it";
  EXPECT_EQ(client_->requests().size(), 1u);
}

TEST_F(AuthStateTest, CallersWaitingOnAFailedRefreshShareItsFailure) {
  // Offline: every attempt fails. A caller that waited for the failing refresh answers its
  // failure instead of trying the service again.
  std::atomic<bool> held{true};
  std::atomic<bool> all_waited{true};
  make_state([this, &held, &all_waited](const Request&) {
    // Only the first refresh's attempts are held: the later call below has nobody behind it.
    if (held && !other_callers_queued(2)) all_waited = false;
    return answer(503, "");
  });
  store_refresh("r1");
  std::vector<std::future<tev::Result<std::optional<std::string>, AuthError>>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(std::launch::async,
                                 [this] { return runtime_.block_on(state_->refresh_tokens()); }));
  }
  for (auto& caller : callers) {
    auto result = caller.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AuthErrorCode::Network);
  }
  EXPECT_TRUE(all_waited) << "the refresh answered before the other callers queued behind it";
  EXPECT_EQ(client_->requests().size(), 3u) << "one refresh: its three attempts";
  held = false;
  // A later call is not a waiter: it asks the service again.
  EXPECT_FALSE(runtime_.block_on(state_->refresh_tokens()));
  EXPECT_EQ(client_->requests().size(), 6u);
}

TEST_F(AuthStateTest, WarmUpGetsTheTokenThePageAsksForFirst) {
  make_state([](const Request&) {
    return answer(200,
                  R"({"accessToken":")" + token_expiring_in(3600) + R"(","refreshToken":"r2"})");
  });
  store_refresh("r1");
  AuthState::warm_up(state_);
  auto first = runtime_.block_on(state_->valid_access_token());
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(client_->requests().size(), 1u);
  EXPECT_EQ(stored_refresh(), "r2");
}

TEST_F(AuthStateTest, WarmUpWithoutAStoredSessionAsksNothing) {
  make_state([](const Request&) { return answer(500, ""); });
  AuthState::warm_up(state_);
  auto first = runtime_.block_on(state_->valid_access_token());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  EXPECT_TRUE(client_->requests().empty());
}

TEST_F(AuthStateTest, RefreshFinishingAfterSignOutStoresNothing) {
  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  make_state([&arrived, released](const Request&) {
    arrived.set_value();
    released.wait();
    return answer(200, R"({"accessToken":"late","refreshToken":"late-refresh"})");
  });
  store_refresh("r1");
  auto refresh = std::async(std::launch::async,
                            [this] { return runtime_.block_on(state_->refresh_tokens()); });
  arrived.get_future().wait();
  ASSERT_TRUE(state_->clear_session_tokens());
  release.set_value();
  auto result = refresh.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_FALSE(stored_refresh().has_value());
  EXPECT_FALSE(state_->current_access_token().has_value());
}

TEST_F(AuthStateTest, KeychainFailuresLeaveMemoryAsItWas) {
  make_state(
      [](const Request&) { return answer(200, R"({"accessToken":"a","refreshToken":"r"})"); });
  ASSERT_TRUE(state_->store_tokens({"old", "r0"}));
  keychain_->set_failure(tev::keychain::KeychainError::Unavailable);
  auto stored = state_->store_tokens({"new", "r1"});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, AuthErrorCode::Keychain);
  EXPECT_EQ(state_->current_access_token(), "old");
  // Sign-out clears memory first, even when the keychain then fails.
  auto cleared = state_->clear_session_tokens();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code, AuthErrorCode::Keychain);
  EXPECT_FALSE(state_->current_access_token().has_value());
  EXPECT_EQ(state_->has_refresh_token().error().code, AuthErrorCode::Keychain);
}

TEST_F(AuthStateTest, CodeSignInTrimsUnicodeWhiteSpaceAtBothEnds) {
  make_state([](const Request&) {
    return answer(200, R"({"accessToken":"a","refreshToken":"r","id":"u","email":"e@x"})");
  });
  auto signed_in = runtime_.block_on(state_->verify_otp(" \t a b@x.test\n",
                                                        "\xe3\x80\x80"
                                                        "12 34\xc2\xa0"));
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(sign_in_payload(*signed_in).dump(),
            R"({"accessToken":"a","user":{"email":"e@x","id":"u"}})");
  EXPECT_EQ(client_->requests().at(0).body, R"({"email":"a b@x.test","token":"12 34"})");
  EXPECT_EQ(stored_refresh(), "r");
}

TEST_F(AuthStateTest, RefusedCodeSignInKeepsTheSessionAndCarriesTheAnswer) {
  struct Case {
    std::uint16_t status;
    const char* body;
    json expected_body;
  };
  const Case cases[] = {{401, "not json", nullptr},
                        {422, R"({"error":{"x":1}})", json::parse(R"({"error":{"x":1}})")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    make_state([&](const Request&) { return answer(c.status, c.body); });
    store_refresh("kept");
    auto result = runtime_.block_on(state_->verify_otp("a@x", "1"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AuthErrorCode::Api);
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().body, c.expected_body);
    EXPECT_EQ(stored_refresh(), "kept");
  }
}

// --- Browser sign-in ---------------------------------------------------------------------------

std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const auto at = url.find('?');
  std::string_view rest = std::string_view(url).substr(at + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto item = rest.substr(0, amp);
    const auto eq = item.find('=');
    out[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return out;
}

class BrowserSignInTest : public AuthStateTest {
 protected:
  void SetUp() override {
    make_state([](const Request& request) {
      if (request.url.find("/auth/oauth/exchange") != std::string::npos) {
        return answer(200, R"({"tokens":{"access":"a","refresh":"r"},"user":{"id":"u"}})");
      }
      return answer(200, R"({"url":"https://provider.test/authorize"})");
    });
  }

  std::future<tev::Result<SignIn, AuthError>> start(std::string provider = "google") {
    const std::size_t before = opened().size();
    auto future = std::async(std::launch::async, [this, provider] {
      return runtime_.block_on(state_->browser_sign_in(provider));
    });
    // Wait until the browser was asked to open the provider's page, after which the attempt
    // waits for its link, or until the attempt ended without getting that far.
    for (int i = 0; i < 1000 && opened().size() == before &&
                    future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return future;
  }

  std::string started_state(std::size_t index) {
    return query_of(client_->requests().at(index).url).at("state");
  }
};

TEST_F(BrowserSignInTest, StartRequestAndExchangeCarryTheProofKey) {
  auto attempt = start();
  const auto sent = client_->requests().at(0);
  EXPECT_EQ(sent.url.rfind(
                "https://api.example.test/v1/auth/oauth/google?client=desktop&code_challenge=", 0),
            0u);
  const auto query = query_of(sent.url);
  EXPECT_EQ(query.at("code_challenge").size(), 43u);
  EXPECT_EQ(query.at("state").size(), 22u);
  EXPECT_LT(sent.url.find("code_challenge="), sent.url.find("state="));
  EXPECT_EQ(opened(), std::vector<std::string>{"https://provider.test/authorize"});

  state_->complete_browser_sign_in({{"state", query.at("state")}, {"code", "the-code"}});
  auto result = attempt.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->access_token, "a");
  const auto exchange = json::parse(*client_->requests().at(1).body);
  EXPECT_EQ(exchange.at("code"), "the-code");
  EXPECT_EQ(exchange.at("provider"), "google");
  EXPECT_EQ(pkce_challenge(exchange.at("codeVerifier").get<std::string>()),
            query.at("code_challenge"));
  EXPECT_EQ(client_->requests().at(1).body->find("code"), 2u);  // keys sorted: code first
}

TEST_F(BrowserSignInTest, LinkOutcomes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    bool signed_in;
  };
  const Case cases[] = {
      {"code of 512 bytes", {{"code", std::string(512, 'c')}}, true},
      {"code of 513 bytes", {{"code", std::string(513, 'c')}}, false},
      {"empty code", {{"code", ""}}, false},
      {"no code", {}, false},
      {"code and error", {{"code", "c"}, {"error", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = client_->requests().size();
    auto attempt = start();
    auto link = c.extra;
    link["state"] = started_state(index);
    state_->complete_browser_sign_in(link);
    auto result = attempt.get();
    EXPECT_EQ(result.has_value(), c.signed_in);
    if (!c.signed_in) {
      EXPECT_EQ(result.error().code, AuthErrorCode::Denied);
    }
  }
}

TEST_F(BrowserSignInTest, WrongStateIsIgnoredAndTheAttemptKeepsWaiting) {
  auto attempt = start();
  std::string state = started_state(0);
  std::string wrong = state;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  state_->complete_browser_sign_in({{"state", wrong}, {"code", "c"}});
  state_->complete_browser_sign_in({{"code", "c"}});
  EXPECT_EQ(attempt.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  state_->complete_browser_sign_in({{"state", state}, {"code", "c"}});
  EXPECT_TRUE(attempt.get());
  // The link was used once; the same link again finds nothing.
  state_->complete_browser_sign_in({{"state", state}, {"code", "c"}});
}

TEST_F(BrowserSignInTest, NewerAttemptCancelsTheOlderAndItsLinkIsIgnored) {
  auto first = start();
  const std::string first_state = started_state(0);
  auto second = start();
  auto first_result = first.get();
  ASSERT_FALSE(first_result);
  EXPECT_EQ(first_result.error().code, AuthErrorCode::Cancelled);
  state_->complete_browser_sign_in({{"state", first_state}, {"code", "c"}});
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  state_->cancel_browser_sign_in();
  EXPECT_EQ(second.get().error().code, AuthErrorCode::Cancelled);
  state_->cancel_browser_sign_in();  // nothing waits: nothing happens
}

TEST_F(BrowserSignInTest, RefusedBeforeTheBrowser) {
  auto unsupported = runtime_.block_on(state_->browser_sign_in("Google"));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(serialize_auth_error(unsupported.error()).at("status"), 400);
  EXPECT_TRUE(client_->requests().empty());

  make_state([](const Request&) { return answer(200, R"({"url":"http://provider.test/x"})"); });
  auto http_url = runtime_.block_on(state_->browser_sign_in("apple"));
  EXPECT_EQ(http_url.error().code, AuthErrorCode::BadResponse);
  EXPECT_TRUE(opened().empty());

  make_state([](const Request&) { return answer(200, R"({"url":"https://provider.test/x"})"); });
  open_result_ = false;
  auto not_opened = runtime_.block_on(state_->browser_sign_in("apple"));
  EXPECT_EQ(not_opened.error().code, AuthErrorCode::BadResponse);
  // The entry is gone: a link for it is ignored and a cancel finds nothing.
  state_->complete_browser_sign_in({{"state", started_state(0)}, {"code", "c"}});
}

TEST_F(BrowserSignInTest, NoLinkInTimeIsATimeout) {
  sign_in_timeout_ = std::chrono::milliseconds(100);
  SetUp();
  auto result = runtime_.block_on(state_->browser_sign_in("google"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, AuthErrorCode::Timeout);
  state_->complete_browser_sign_in({{"state", started_state(0)}, {"code", "late"}});
  EXPECT_EQ(client_->requests().size(), 1u);
}

}  // namespace
}  // namespace tev_desktop_lib::auth
