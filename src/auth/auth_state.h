#pragma once

// The person's session with the web service: the access token in memory, the refresh token in
// the keychain, refreshes, sign-in (one-time code and browser) and sign-out.
//
// Threads: the Task operations run on the run time; their keychain and HTTP calls move to the
// pool for blocking work. has_refresh_token, clear_session_tokens, cancel_browser_sign_in and
// complete_browser_sign_in are synchronous and may be called from any thread (the first two
// block on the keychain). Tokens, codes and verifiers are never logged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth_error.h"
#include "auth/tokens.h"
#include "context/application_context.h"
#include "platform/base/result.h"
#include "platform/http/http.h"
#include "platform/keychain/keychain.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/transfer_stop.h"

namespace tev_desktop_lib::auth {

// The web service's built-in address: https, the API host, no path (the same origin app_config
// answers).
inline constexpr std::string_view kServiceAddress = context::kApiOrigin;
inline constexpr const char* kUserAgent = "TevDesktop/0.2.15";
inline constexpr const char* kKeychainService = "ai.tevlumen.desktop";
inline constexpr const char* kKeychainAccount = "refresh_token";

// The service address without trailing "/", then "/v1", then the path.
std::string api_url(std::string_view service_address, std::string_view path);

struct SignIn {
  std::string access_token;
  nlohmann::json profile;
};
// {"accessToken", "user"}: what a page receives after a sign-in.
nlohmann::json sign_in_payload(const SignIn& sign_in);

class AuthState {
 public:
  using Sleep = std::function<tev::runtime::Task<void>(std::chrono::nanoseconds)>;
  using OpenUrl = std::function<bool(const std::string& url)>;

  struct Options {
    std::string service_address{kServiceAddress};
    std::string ca_file;  // empty: the system trust store (tests pass the fake service's CA)
    std::chrono::nanoseconds sign_in_timeout = std::chrono::seconds(600);
    Sleep sleep;       // default: tev::runtime::sleep
    OpenUrl open_url;  // the shell's link opener; unset: opening fails
    std::string keychain_service = kKeychainService;  // tests use their own item
  };

  // Builds the account's HTTP client (20 s, "TevDesktop/0.2.15"); an error when it cannot be
  // built. `runtime` must outlive the state. `stop` ends the client's transfers as the program
  // ends (the keychain, made on its token, ends its calls with them); by default one made on the
  // run time's stop.
  static tev::Result<std::shared_ptr<AuthState>, tev::http::HttpError> create(
      tev::runtime::Runtime& runtime, std::shared_ptr<tev::keychain::Keychain> keychain,
      Options options, std::shared_ptr<tev::runtime::TransferStop> stop = nullptr);
  // For tests: a client of the caller's choosing.
  AuthState(tev::runtime::Runtime& runtime, std::unique_ptr<tev::http::Client> client,
            std::shared_ptr<tev::keychain::Keychain> keychain, Options options,
            std::shared_ptr<tev::runtime::TransferStop> stop = nullptr);

  std::string api_url(std::string_view path) const;
  const Options& options() const { return options_; }
  tev::runtime::Runtime& runtime() const { return runtime_; }
  std::uint64_t token_generation() const { return token_generation_.load(); }
  // Calls queued behind the refresh under way, which will take its answer. Any thread.
  std::size_t refreshes_waiting() const { return refresh_lock_.waiting(); }

  // Keychain reads; absent when no (or an empty) refresh token is stored. has_refresh_token
  // never brings up an unlock prompt. Blocking.
  tev::Result<std::optional<std::string>, AuthError> load_refresh_token(
      tev::keychain::Unlock unlock) const;
  tev::Result<bool, AuthError> has_refresh_token() const;

  std::optional<std::string> current_access_token() const;
  // Keychain first, then memory. Blocking.
  tev::Result<std::string, AuthError> store_tokens(const TokenPair& pair);
  // Memory first, then the keychain; a missing item is success. Blocking.
  tev::Result<void, AuthError> clear_session_tokens();

  // A usable access token; absent when nobody is signed in.
  tev::runtime::Task<tev::Result<std::optional<std::string>, AuthError>> valid_access_token();
  // A new access token from the service; absent when no session is stored. A call that waited
  // for another refresh takes that refresh's answer: its token, or its failure.
  tev::runtime::Task<tev::Result<std::optional<std::string>, AuthError>> refresh_tokens();
  // Starts getting an access token in the background when a session is stored, so the page's
  // first request for one finds it ready or under way. Never brings up an unlock prompt.
  static void warm_up(const std::shared_ptr<AuthState>& state);

  // At exit, after the run time's stop: a refresh the service may already have answered gets
  // until `deadline` to have its new pair stored (the service used the old refresh token up);
  // then the client's transfers and keychain calls are cancelled. Blocks until then at most.
  // Main thread.
  void settle_at_exit(std::chrono::steady_clock::time_point deadline) const {
    stop_->settle_at_exit(deadline);
  }

  tev::runtime::Task<tev::Result<SignIn, AuthError>> verify_otp(std::string email,
                                                                std::string code);
  tev::runtime::Task<tev::Result<SignIn, AuthError>> browser_sign_in(std::string provider);
  void cancel_browser_sign_in();
  // Hands a return link's query to the waiting browser sign-in. Returns at once.
  void complete_browser_sign_in(const std::map<std::string, std::string>& query);

  // One request on the account's client, moved to the pool for blocking work.
  tev::runtime::Task<tev::Result<tev::http::Response, tev::http::HttpError>> send(
      tev::http::Request request);

 private:
  using Outcome = tev::Result<std::string, AuthError>;
  struct PendingSignIn {
    std::string state;
    tev::runtime::OneShotSender<Outcome> sender;
  };

  void set_access_token(std::optional<std::string> token);
  // store_tokens, unless the generation moved away from `expected` (a sign-out happened while
  // the refresh was under way): then nothing is stored and the answer is absent.
  tev::Result<std::optional<std::string>, AuthError> store_tokens_if_current(
      const TokenPair& pair, std::uint64_t expected);
  // A refresh unless the generation or the count of ended refreshes moved on since they were
  // `seen` and `runs_seen`: then the refresh that moved them answers.
  tev::runtime::Task<tev::Result<std::optional<std::string>, AuthError>> refresh_tokens_since(
      std::uint64_t seen, std::uint64_t runs_seen);
  tev::runtime::Task<tev::Result<std::optional<std::string>, AuthError>> refresh_under_lock();
  static tev::runtime::Task<void> warm_up_task(std::shared_ptr<AuthState> self);
  tev::runtime::Task<tev::Result<SignIn, AuthError>> store_sign_in(tev::http::Response answer);
  tev::runtime::Task<tev::Result<SignIn, AuthError>> run_browser_sign_in(
      std::string provider, std::string state, tev::runtime::OneShotReceiver<Outcome> receiver);

  tev::runtime::Runtime& runtime_;
  const std::shared_ptr<tev::runtime::TransferStop> stop_;
  const std::unique_ptr<tev::http::Client> client_;
  const std::shared_ptr<tev::keychain::Keychain> keychain_;
  const Options options_;

  mutable std::mutex access_mutex_;
  std::optional<std::string> access_token_;
  std::atomic<std::uint64_t> token_generation_{0};
  tev::runtime::AsyncMutex refresh_lock_;
  // How many refreshes ended, and (under refresh_lock_) the last one's answer.
  std::atomic<std::uint64_t> refresh_runs_{0};
  std::optional<tev::Result<std::optional<std::string>, AuthError>> last_refresh_;
  // Serialises a refresh's store with sign-out, so a sign-out can never be undone by a refresh
  // that was already under way.
  std::mutex store_mutex_;

  std::mutex pending_mutex_;
  std::optional<PendingSignIn> pending_sign_in_;
};

}  // namespace tev_desktop_lib::auth
