#include "auth/auth_state.h"

#include <chrono>

#include "auth/module_log.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::auth {

using nlohmann::json;
using tev::fail;
using tev::Result;
using tev::runtime::Task;

namespace {

tev::http::Request json_post(std::string url, const json& body) {
  tev::http::Request request;
  request.method = tev::http::Method::Post;
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();  // json objects keep their keys sorted
  return request;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::uint64_t wall_clock_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string api_url(std::string_view service_address, std::string_view path) {
  while (!service_address.empty() && service_address.back() == '/') {
    service_address.remove_suffix(1);
  }
  std::string url(service_address);
  url += "/v1";
  url += path;
  return url;
}

json sign_in_payload(const SignIn& sign_in) {
  json payload = json::object();
  payload["accessToken"] = sign_in.access_token;
  payload["user"] = sign_in.profile;
  return payload;
}

Result<std::shared_ptr<AuthState>, tev::http::HttpError> AuthState::create(
    tev::runtime::Runtime& runtime, std::shared_ptr<tev::keychain::Keychain> keychain,
    Options options, std::shared_ptr<tev::runtime::TransferStop> stop) {
  if (!stop) stop = tev::runtime::TransferStop::create(runtime.stop_token());
  tev::http::ClientSettings settings;
  settings.user_agent = kUserAgent;
  settings.timeout = std::chrono::seconds(20);
  settings.ca_file = options.ca_file;
  settings.stop = stop->token();
  auto client = tev::http::create_client(std::move(settings));
  if (!client) return fail(client.error());
  return std::make_shared<AuthState>(runtime, std::move(*client), std::move(keychain),
                                     std::move(options), std::move(stop));
}

AuthState::AuthState(tev::runtime::Runtime& runtime, std::unique_ptr<tev::http::Client> client,
                     std::shared_ptr<tev::keychain::Keychain> keychain, Options options,
                     std::shared_ptr<tev::runtime::TransferStop> stop)
    : runtime_(runtime),
      stop_(stop ? std::move(stop) : tev::runtime::TransferStop::create(runtime.stop_token())),
      client_(std::move(client)),
      keychain_(std::move(keychain)),
      options_(std::move(options)) {}

std::string AuthState::api_url(std::string_view path) const {
  return auth::api_url(options_.service_address, path);
}

Result<std::optional<std::string>, AuthError> AuthState::load_refresh_token(
    tev::keychain::Unlock unlock) const {
  auto stored = keychain_->read(options_.keychain_service, kKeychainAccount, unlock);
  if (!stored) return fail(AuthError(AuthErrorCode::Keychain));
  if (!*stored || (*stored)->empty()) return std::optional<std::string>{};
  return std::move(*stored);
}

Result<bool, AuthError> AuthState::has_refresh_token() const {
  auto stored = load_refresh_token(tev::keychain::Unlock::Never);
  if (!stored) return fail(stored.error());
  return stored->has_value();
}

std::optional<std::string> AuthState::current_access_token() const {
  const std::lock_guard lock(access_mutex_);
  return access_token_;
}

void AuthState::set_access_token(std::optional<std::string> token) {
  {
    const std::lock_guard lock(access_mutex_);
    access_token_ = std::move(token);
  }
  token_generation_.fetch_add(1);
}

Result<std::string, AuthError> AuthState::store_tokens(const TokenPair& pair) {
  const std::lock_guard lock(store_mutex_);
  if (!keychain_->write(options_.keychain_service, kKeychainAccount, pair.refresh)) {
    return fail(AuthError(AuthErrorCode::Keychain));
  }
  set_access_token(pair.access);
  return pair.access;
}

Result<std::optional<std::string>, AuthError> AuthState::store_tokens_if_current(
    const TokenPair& pair, std::uint64_t expected) {
  const std::lock_guard lock(store_mutex_);
  if (token_generation_.load() != expected) return std::optional<std::string>{};
  if (!keychain_->write(options_.keychain_service, kKeychainAccount, pair.refresh)) {
    return fail(AuthError(AuthErrorCode::Keychain));
  }
  set_access_token(pair.access);
  return std::optional<std::string>{pair.access};
}

Result<void, AuthError> AuthState::clear_session_tokens() {
  const std::lock_guard lock(store_mutex_);
  set_access_token(std::nullopt);
  if (!keychain_->remove(options_.keychain_service, kKeychainAccount)) {
    return fail(AuthError(AuthErrorCode::Keychain));
  }
  return {};
}

Task<Result<tev::http::Response, tev::http::HttpError>> AuthState::send(
    tev::http::Request request) {
  // Named locals, never temporaries, inside a co_await: g++ 12 destroys some temporaries of a
  // co_await full-expression twice.
  tev::http::Client* client = client_.get();
  auto call = [client, request = std::move(request)] { return client->send(request); };
  auto answer = co_await runtime_.spawn_blocking(std::move(call));
  co_return answer;
}

Task<Result<std::optional<std::string>, AuthError>> AuthState::valid_access_token() {
  // The counts first: a refresh that ends between reading them and reading the token is then
  // seen as one this call waited for, and its token is taken rather than refreshed again.
  const std::uint64_t seen = token_generation_.load();
  const std::uint64_t runs_seen = refresh_runs_.load();
  auto token = current_access_token();
  if (!token || token_needs_refresh(*token, wall_clock_seconds())) {
    auto refreshed = co_await refresh_tokens_since(seen, runs_seen);
    co_return refreshed;
  }
  co_return token;
}

Task<Result<std::optional<std::string>, AuthError>> AuthState::refresh_tokens() {
  const std::uint64_t seen = token_generation_.load();
  const std::uint64_t runs_seen = refresh_runs_.load();
  co_return co_await refresh_tokens_since(seen, runs_seen);
}

Task<Result<std::optional<std::string>, AuthError>> AuthState::refresh_tokens_since(
    std::uint64_t seen, std::uint64_t runs_seen) {
  auto guard = co_await refresh_lock_.lock();
  if (token_generation_.load() != seen) co_return current_access_token();
  // A refresh ended while this call waited and brought no token: its answer stands for this call
  // too, rather than asking the service again at once (offline, that would double the wait).
  if (refresh_runs_.load() != runs_seen && last_refresh_) co_return *last_refresh_;
  auto outcome = co_await refresh_under_lock();
  last_refresh_ = outcome;
  refresh_runs_.fetch_add(1);
  co_return outcome;
}

void AuthState::warm_up(const std::shared_ptr<AuthState>& state) {
  state->runtime_.spawn(warm_up_task(state));
}

Task<void> AuthState::warm_up_task(std::shared_ptr<AuthState> self) {
  // `self` keeps the state alive for the whole task; the blocking call borrows it.
  AuthState* state = self.get();
  auto stored =
      co_await state->runtime_.spawn_blocking([state] { return state->has_refresh_token(); });
  if (!stored || !*stored) co_return;
  (void)co_await state->valid_access_token();
}

Task<Result<std::optional<std::string>, AuthError>> AuthState::refresh_under_lock() {
  const std::uint64_t generation = token_generation_.load();
  auto load = [this] { return load_refresh_token(tev::keychain::Unlock::IfNeeded); };
  auto stored = co_await runtime_.spawn_blocking(std::move(load));
  if (!stored) co_return fail(stored.error());
  if (!*stored) co_return std::optional<std::string>{};

  json body = json::object();
  body["refreshToken"] = **stored;
  constexpr std::chrono::seconds kPauses[] = {std::chrono::seconds(1), std::chrono::seconds(3)};
  for (std::size_t attempt = 0;; ++attempt) {
    // Held from the send until the new pair is stored: the service uses the stored refresh token
    // up as it answers, so an exit meanwhile waits a little for the answer rather than lose the
    // session. Nothing is sent once the program is ending.
    auto hold = stop_->hold_for_answer();
    if (!hold) co_return fail(AuthError(AuthErrorCode::Network));
    auto request = json_post(api_url("/auth/refresh-tokens"), body);
    auto answer = co_await send(std::move(request));
    if (answer) {
      const std::uint16_t status = answer->status;
      if (is_success(status)) {
        if (!answer->body_complete) co_return fail(AuthError(AuthErrorCode::BadResponse));
        const json parsed = json::parse(answer->body, nullptr, false);
        if (parsed.is_discarded()) co_return fail(AuthError(AuthErrorCode::BadResponse));
        auto pair = parse_tokens(parsed);
        if (!pair) co_return fail(AuthError(AuthErrorCode::BadResponse));
        auto store = [this, pair = std::move(*pair), generation] {
          return store_tokens_if_current(pair, generation);
        };
        auto stored_pair = co_await runtime_.spawn_blocking(std::move(store));
        co_return stored_pair;
      }
      if (status == 400 || status == 401 || status == 403) {
        auto clear = [this] { return clear_session_tokens(); };
        auto cleared = co_await runtime_.spawn_blocking(std::move(clear));
        if (!cleared) co_return fail(cleared.error());
        co_return fail(AuthError(AuthErrorCode::Expired));
      }
    }
    if (attempt >= std::size(kPauses) || stop_->ending()) {
      co_return fail(AuthError(AuthErrorCode::Network));
    }
    hold.reset();
    if (options_.sleep) {
      co_await options_.sleep(kPauses[attempt]);
    } else {
      co_await tev::runtime::sleep(kPauses[attempt]);
    }
  }
}

Task<Result<SignIn, AuthError>> AuthState::store_sign_in(tev::http::Response answer) {
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded() || !answer.body_complete) body = nullptr;
  if (!is_success(answer.status)) co_return fail(AuthError::api(answer.status, std::move(body)));
  auto pair = parse_tokens(body);
  if (!pair) co_return fail(AuthError(AuthErrorCode::BadResponse));
  json profile = sign_in_profile(body);
  auto guard = co_await refresh_lock_.lock();
  auto store = [this, pair = std::move(*pair)] { return store_tokens(pair); };
  auto stored = co_await runtime_.spawn_blocking(std::move(store));
  if (!stored) co_return fail(stored.error());
  co_return SignIn{std::move(*stored), std::move(profile)};
}

Task<Result<SignIn, AuthError>> AuthState::verify_otp(std::string email, std::string code) {
  json body = json::object();
  body["email"] = text::trim_white_space(email);
  body["token"] = text::trim_white_space(code);
  auto request = json_post(api_url("/auth/verify-otp"), body);
  auto answer = co_await send(std::move(request));
  if (!answer) co_return fail(AuthError(AuthErrorCode::Network));
  auto signed_in = co_await store_sign_in(std::move(*answer));
  co_return signed_in;
}

}  // namespace tev_desktop_lib::auth
