// Browser sign-in: the authorisation-code flow with a PKCE proof key (S256), finished by the
// return link that the deep-link handler hands to complete_browser_sign_in.
#include "auth/auth_state.h"
#include "auth/form_encoding.h"
#include "auth/module_log.h"
#include "auth/url_safe.h"

namespace tev_desktop_lib::auth {

using nlohmann::json;
using tev::fail;
using tev::Result;
using tev::runtime::Task;

namespace {

constexpr const char* kLogTarget = "tev_desktop_lib::auth";
constexpr std::size_t kMaxCodeBytes = 512;

AuthError unsupported_provider() {
  return AuthError::api(400, json{{"message", "Unsupported sign-in provider"}});
}

}  // namespace

Task<Result<SignIn, AuthError>> AuthState::browser_sign_in(std::string provider) {
  if (provider != "google" && provider != "apple") co_return fail(unsupported_provider());
  std::string state = random_url_safe(16);
  auto [sender, receiver] = tev::runtime::one_shot<Outcome>();
  {
    const std::lock_guard lock(pending_mutex_);
    if (pending_sign_in_) {
      pending_sign_in_->sender.send(fail(AuthError(AuthErrorCode::Cancelled)));
    }
    pending_sign_in_.emplace(PendingSignIn{state, std::move(sender)});
  }
  auto result = co_await run_browser_sign_in(std::move(provider), state, std::move(receiver));
  {
    const std::lock_guard lock(pending_mutex_);
    if (pending_sign_in_ && pending_sign_in_->state == state) pending_sign_in_.reset();
  }
  co_return result;
}

Task<Result<SignIn, AuthError>> AuthState::run_browser_sign_in(
    std::string provider, std::string state, tev::runtime::OneShotReceiver<Outcome> receiver) {
  const std::string verifier = random_url_safe(32);
  tev::http::Request start;
  start.url =
      api_url("/auth/oauth/" + provider) + "?" +
      form_encode(
          {{"client", "desktop"}, {"code_challenge", pkce_challenge(verifier)}, {"state", state}});
  auto answer = co_await send(std::move(start));  // moved in: never a temporary (g++ 12)
  if (!answer) co_return fail(AuthError(AuthErrorCode::Network));
  json body = json::parse(answer->body, nullptr, false);
  if (body.is_discarded() || !answer->body_complete) body = nullptr;
  if (answer->status < 200 || answer->status > 299) {
    co_return fail(AuthError::api(answer->status, std::move(body)));
  }
  const auto url_member = body.is_object() ? body.find("url") : body.end();
  if (!body.is_object() || url_member == body.end() || !url_member->is_string()) {
    co_return fail(AuthError(AuthErrorCode::BadResponse));
  }
  const std::string browser_url = url_member->get<std::string>();
  const auto parsed = tev::http::parse_url(browser_url);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty()) {
    co_return fail(AuthError(AuthErrorCode::BadResponse));
  }
  if (!options_.open_url || !options_.open_url(browser_url)) {
    co_return fail(AuthError(AuthErrorCode::BadResponse));
  }

  auto waited = co_await receiver.receive_for(options_.sign_in_timeout);
  if (waited.timed_out) co_return fail(AuthError(AuthErrorCode::Timeout));
  if (!waited.value) co_return fail(AuthError(AuthErrorCode::Cancelled));
  if (!*waited.value) co_return fail(waited.value->error());

  json exchange = json::object();
  exchange["code"] = **waited.value;
  exchange["codeVerifier"] = verifier;
  exchange["provider"] = provider;
  tev::http::Request request;
  request.method = tev::http::Method::Post;
  request.url = api_url("/auth/oauth/exchange");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = exchange.dump();
  auto exchanged = co_await send(std::move(request));
  if (!exchanged) co_return fail(AuthError(AuthErrorCode::Network));
  auto signed_in = co_await store_sign_in(std::move(*exchanged));
  co_return signed_in;
}

void AuthState::cancel_browser_sign_in() {
  const std::lock_guard lock(pending_mutex_);
  if (!pending_sign_in_) return;
  auto pending = std::move(*pending_sign_in_);
  pending_sign_in_.reset();
  pending.sender.send(fail(AuthError(AuthErrorCode::Cancelled)));
}

void AuthState::complete_browser_sign_in(const std::map<std::string, std::string>& query) {
  const auto state = query.find("state");
  if (state == query.end()) {
    module_logger(kLogTarget)->warn("ignored a sign-in link without a state");
    return;
  }
  const std::lock_guard lock(pending_mutex_);
  if (!pending_sign_in_ || !constant_time_equal(pending_sign_in_->state, state->second)) {
    module_logger(kLogTarget)->warn("ignored a sign-in link no sign-in is waiting for");
    return;
  }
  auto pending = std::move(*pending_sign_in_);
  pending_sign_in_.reset();
  Outcome outcome = fail(AuthError(AuthErrorCode::Denied));
  const auto code = query.find("code");
  if (query.find("error") == query.end() && code != query.end() && !code->second.empty() &&
      code->second.size() <= kMaxCodeBytes) {
    outcome = code->second;
  }
  pending.sender.send(std::move(outcome));
}

}  // namespace tev_desktop_lib::auth
