// Sign-in, refresh, browser sign-in and calendar events against the fake web service and the
// real keyring.
#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "auth/calendar.h"
#include "deeplink/deep_link.h"
#include "lib/run_events.h"
#include "platform/runtime/transfer_stop.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "tests/auth/account_fixture.h"

namespace tev_desktop_lib::auth {
namespace {

using nlohmann::json;

class AccountServiceTest : public AccountFixture {
 protected:
  // Polls `done` for up to 20 s.
  static bool poll_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(AccountServiceTest, CodeSignInKeepsTheRefreshTokenInTheKeyringOnly) {
  auto signed_in = runtime_.block_on(state_->verify_otp(" person@example.com\n", "\t123456 "));
  ASSERT_TRUE(signed_in);
  const json payload = sign_in_payload(*signed_in);
  const auto refresh = stored_refresh();
  ASSERT_TRUE(refresh && !refresh->empty());
  EXPECT_EQ(payload.at("user").at("email"), "person@example.com");
  EXPECT_EQ(payload.dump().find(*refresh), std::string::npos);
  for (const char* key : {"tokens", "accessToken", "refreshToken", "access", "refresh"}) {
    EXPECT_FALSE(payload.at("user").contains(key)) << key;
  }
  EXPECT_EQ(service_->requests("/auth/verify-otp").at(0).at("body"),
            json({{"email", "person@example.com"}, {"token", "123456"}}));
  EXPECT_TRUE(state_->has_refresh_token().value_or(false));
  // The new token is used without asking the service again.
  auto token = runtime_.block_on(state_->valid_access_token());
  EXPECT_EQ(token.value_or(std::nullopt), signed_in->access_token);
  EXPECT_TRUE(service_->requests("/auth/refresh-tokens").empty());
}

TEST_F(AccountServiceTest, WrongCodeKeepsTheStoredSession) {
  const auto before = sign_in_directly();
  auto refused = runtime_.block_on(state_->verify_otp("person@example.com", "000000"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, AuthErrorCode::Api);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().body.at("error").at("code"), "otp_invalid");
  EXPECT_EQ(stored_refresh(), before.refresh);
  EXPECT_EQ(state_->current_access_token(), before.access);
}

TEST_F(AccountServiceTest, TokenNearItsExpiryIsRefreshedAndTheNewPairStored) {
  const auto old = sign_in_directly(30);
  auto token = runtime_.block_on(state_->valid_access_token());
  ASSERT_TRUE(token && *token);
  EXPECT_NE(**token, old.access);
  EXPECT_NE(stored_refresh(), old.refresh);
  EXPECT_EQ(service_->requests("/auth/refresh-tokens").size(), 1u);
  // The rotated refresh token in the keyring is the one the service knows now.
  auto again = runtime_.block_on(state_->refresh_tokens());
  EXPECT_TRUE(again && *again);
}

TEST_F(AccountServiceTest, RefusedRefreshClearsTheSession) {
  ASSERT_TRUE(state_->store_tokens({"stale-access", "unknown-refresh"}));
  auto refreshed = runtime_.block_on(state_->refresh_tokens());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(serialize_auth_error(refreshed.error()), json({{"code", "expired"}}));
  EXPECT_FALSE(stored_refresh().has_value());
  EXPECT_FALSE(state_->current_access_token().has_value());
  EXPECT_EQ(state_->has_refresh_token().value_or(true), false);
  EXPECT_EQ(service_->requests("/auth/refresh-tokens").size(), 1u);
}

TEST_F(AccountServiceTest, UnansweredRefreshesAreRetriedAfterOneAndThreeSeconds) {
  struct Case {
    const char* name;
    json first_fault;
    bool succeeds;
  };
  const Case cases[] = {
      {"two 503 then success", {{"status", 503}, {"times", 2}}, true},
      {"dropped connection then 502", {{"reset", true}}, true},
      {"three 500", {{"status", 500}, {"times", 3}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->control("reset", json::object());
    {
      const std::lock_guard lock(mutex_);
      pauses_.clear();
    }
    sign_in_directly();
    json fault = c.first_fault;
    fault["path"] = "/auth/refresh-tokens";
    service_->control("fault", fault);
    if (fault.contains("reset")) {
      service_->control("fault", {{"path", "/auth/refresh-tokens"}, {"status", 502}});
    }
    auto refreshed = runtime_.block_on(state_->refresh_tokens());
    EXPECT_EQ(service_->requests("/auth/refresh-tokens").size(), 3u);
    EXPECT_EQ(pauses(), (std::vector<long>{1, 3}));
    if (c.succeeds) {
      EXPECT_TRUE(refreshed && *refreshed);
    } else {
      ASSERT_FALSE(refreshed);
      EXPECT_EQ(refreshed.error().code, AuthErrorCode::Network);
      EXPECT_TRUE(stored_refresh().has_value());  // kept for a later try
    }
  }
}

// A quit while the answer to a refresh is on its way, as in the first moments after a start, when
// every start refreshes: the service uses the stored refresh token up as it answers, so the new
// pair reaches the keyring before the program ends, or the next start would be signed out.
TEST_F(AccountServiceTest, QuitWhileARefreshIsAnsweredKeepsTheSession) {
  const auto before = sign_in_directly();
  // The program's account: its client and its keyring calls end with the account's transfers.
  tev::runtime::Runtime runtime(2, 2);
  const auto stop = tev::runtime::TransferStop::create(runtime.stop_token());
  auto account = AuthState::create(
      runtime, tev::keychain::create_secret_service_keychain(stop->token()), options_, stop);
  ASSERT_TRUE(account);
  tev::webview::FakeAppHandle app;
  ASSERT_TRUE(app.manage<AuthState>(*account));
  // Answered well within the exit's wait, and later than a cancelled transfer gives up.
  service_->control("fault", {{"path", "/auth/refresh-tokens"}, {"delay_ms", 1400}});
  AuthState::warm_up(*account);
  const auto refreshes = [this] { return service_->requests("/auth/refresh-tokens"); };
  ASSERT_TRUE(poll_until([&] { return refreshes().size() == 1; })) << "no refresh at the start";

  // The program's exit: the run time's stop, the exit handler, the run time's end.
  runtime.request_stop();
  lib::on_run_event(app, {tev::webview::RunEventKind::Exit, false});
  runtime.shutdown();
  // The service answered (and used the old token up), whatever became of its answer.
  ASSERT_TRUE(poll_until([&] { return refreshes().at(0).contains("status"); }));
  EXPECT_EQ(refreshes().at(0).at("status"), 200);
  const auto kept = stored_refresh();
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(*kept, before.refresh) << "the new pair is not in the keyring";

  // The next start is signed in: its own refresh works with the stored token.
  make_state();
  EXPECT_TRUE(state_->has_refresh_token().value_or(false));
  auto token = runtime_.block_on(state_->valid_access_token());
  ASSERT_TRUE(token) << serialize_auth_error(token.error()).dump();
  EXPECT_TRUE(token->has_value());
  EXPECT_EQ(refreshes().size(), 2u);
}

TEST_F(AccountServiceTest, BrowserSignInCompletesThroughTheReturnLink) {
  tev::webview::FakeAppHandle app;
  app.add_window("main");
  std::thread browser;
  options_.open_url = [&](const std::string& url) {
    // The browser follows the provider page to the application's link, which a second launch
    // hands to the running instance; a forged link with another state comes first.
    browser = std::thread([this, &app, url] {
      tev::http::Request request;
      request.url = url;
      const auto page = service_->fetch(request);
      const std::string link = json::parse(page.body).at("redirect");
      const std::string code = link.substr(link.find("&code=") + 6);
      deeplink::on_open_urls(app, {"tevlumen://oauth/callback?state=forged&code=" + code});
      deeplink::on_open_urls(app, {link});
    });
    return true;
  };
  make_state();
  ASSERT_TRUE(app.manage<AuthState>(state_));
  auto attempt = std::async(
      std::launch::async, [this] { return runtime_.block_on(state_->browser_sign_in("google")); });
  auto result = attempt.get();
  browser.join();
  ASSERT_TRUE(result) << serialize_auth_error(result.error()).dump();
  EXPECT_EQ(result->profile.at("email"), "google.person@example.com");
  EXPECT_TRUE(stored_refresh().has_value());
  EXPECT_EQ(service_->requests("/auth/oauth/exchange").size(), 1u);
  const auto operations = app.window_operations();
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "show main"), 2);
}

// --- calendar events ---------------------------------------------------------------------------

TEST_F(AccountServiceTest, CalendarRefusesMalformedRangesWithoutARequest) {
  sign_in_directly();
  const std::pair<const char*, const char*> ranges[] = {
      {"2026-05-01", "2026-05-02T00:00:00Z"},
      {"2026-05-01T00:00:00Z", ""},
      {"2026-05-01T00:00:00", "2026-05-02T00:00:00Z"},  // no offset
      {"2026-02-30T00:00:00Z", "2026-05-02T00:00:00Z"},
  };
  for (const auto& [min, max] : ranges) {
    SCOPED_TRACE(std::string(min) + " .. " + max);
    auto answer = runtime_.block_on(calendar_events(*state_, min, max));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              json({{"code", "api"}, {"message", "Invalid time range"}, {"status", 400}}));
  }
  EXPECT_TRUE(service_->requests("/integrations/calendar/events").empty());
}

TEST_F(AccountServiceTest, CalendarEventsAfterARefreshOnA401) {
  sign_in_directly();
  service_->control("revoke-access-tokens", json::object());
  // An end before the start is the service's business.
  auto answer = runtime_.block_on(
      calendar_events(*state_, "2026-05-02T00:00:00+02:00", "2026-05-01T00:00:00.5Z"));
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(answer->size(), 2u);
  const auto sent = service_->requests("/integrations/calendar/events");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.at(1).at("query"), json({{"provider", "all"},
                                          {"time_min", "2026-05-02T00:00:00+02:00"},
                                          {"time_max", "2026-05-01T00:00:00.5Z"}}));
  EXPECT_EQ(service_->requests("/auth/refresh-tokens").size(), 1u);
}

TEST_F(AccountServiceTest, CalendarAnswersAndErrorsByServiceAnswer) {
  sign_in_directly();
  const std::string long_message(400, 'm');
  struct Case {
    const char* name;
    json fault;
    bool ok;
    json expected;
  };
  const Case cases[] = {
      {"error message",
       {{"status", 500}, {"body", {{"error", {{"message", "down"}}}}}},
       false,
       {{"code", "api"}, {"message", "down"}, {"status", 500}}},
      {"top-level message",
       {{"status", 503}, {"body", {{"message", "busy"}}}},
       false,
       {{"code", "api"}, {"message", "busy"}, {"status", 503}}},
      {"plain text",
       {{"status", 500}, {"non_json", true}},
       false,
       {{"code", "api"}, {"message", "Calendar unavailable"}, {"status", 500}}},
      {"number message",
       {{"status", 500}, {"body", {{"error", {{"message", 5}}}, {"message", "x"}}}},
       false,
       {{"code", "api"}, {"message", "Calendar unavailable"}, {"status", 500}}},
      {"message cut",
       {{"status", 502}, {"body", {{"error", {{"message", long_message}}}}}},
       false,
       {{"code", "api"}, {"message", long_message.substr(0, 300)}, {"status", 502}}},
      {"second 401",
       {{"status", 401}, {"times", 2}, {"body", {{"error", {{"message", "no"}}}}}},
       false,
       {{"code", "api"}, {"message", "no"}, {"status", 401}}},
      {"no events member", {{"status", 200}, {"body", json::object()}}, true, json::array()},
      {"events null", {{"status", 200}, {"body", {{"events", nullptr}}}}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fault = c.fault;
    fault["path"] = "/integrations/calendar/events";
    service_->control("fault", fault);
    auto answer =
        runtime_.block_on(calendar_events(*state_, "2026-05-01T00:00:00Z", "2026-05-02T00:00:00Z"));
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.expected);
  }
}

TEST_F(AccountServiceTest, CalendarSignedOut) {
  auto answer =
      runtime_.block_on(calendar_events(*state_, "2026-05-01T00:00:00Z", "2026-05-02T00:00:00Z"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), json({{"code", "signed_out"}, {"message", "signed out"}}));
}

}  // namespace
}  // namespace tev_desktop_lib::auth
