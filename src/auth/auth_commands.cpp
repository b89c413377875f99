#include "auth/auth_commands.h"

#include "auth/auth_state.h"
#include "auth/calendar.h"

namespace tev_desktop_lib::auth {
namespace {

using lib::Answer;
using lib::ArgKind;
using lib::Call;
using nlohmann::json;
using nlohmann::ordered_json;
using tev::fail;
using tev::runtime::Task;

// Values the shell re-serialises keep their members in ascending key order.
ordered_json ordered(const json& value) { return ordered_json::parse(value.dump()); }

Answer auth_failure(const AuthError& error) { return fail(ordered(serialize_auth_error(error))); }

Answer no_state() { return fail(ordered_json("state() called before manage() for AuthState")); }

Answer optional_token(const tev::Result<std::optional<std::string>, AuthError>& token) {
  if (!token) return auth_failure(token.error());
  if (!*token) return ordered_json(nullptr);
  return ordered_json(**token);
}

Answer signed_in(const tev::Result<SignIn, AuthError>& result) {
  if (!result) return auth_failure(result.error());
  ordered_json payload = ordered_json::object();
  payload["accessToken"] = result->access_token;
  payload["user"] = ordered(result->profile);
  return payload;
}

Task<Answer> auth_verify_otp(Call call) {
  const auto state = call.app().state<AuthState>();
  if (!state) co_return no_state();
  std::string email = call.arg("email").get<std::string>();
  std::string code = call.arg("code").get<std::string>();
  auto result = co_await state->verify_otp(std::move(email), std::move(code));
  co_return signed_in(result);
}

Task<Answer> auth_oauth_start(Call call) {
  const auto state = call.app().state<AuthState>();
  if (!state) co_return no_state();
  std::string provider = call.arg("provider").get<std::string>();
  auto result = co_await state->browser_sign_in(std::move(provider));
  co_return signed_in(result);
}

Task<Answer> auth_refresh(Call call) {
  const auto state = call.app().state<AuthState>();
  if (!state) co_return no_state();
  auto token = co_await state->refresh_tokens();
  co_return optional_token(token);
}

Task<Answer> auth_access_token(Call call) {
  const auto state = call.app().state<AuthState>();
  if (!state) co_return no_state();
  auto token = co_await state->valid_access_token();
  co_return optional_token(token);
}

Task<Answer> calendar_events_command(Call call) {
  const auto state = call.app().state<AuthState>();
  if (!state) co_return no_state();
  std::string time_min = call.arg("timeMin").get<std::string>();
  std::string time_max = call.arg("timeMax").get<std::string>();
  auto events = co_await calendar_events(*state, std::move(time_min), std::move(time_max));
  if (!events) co_return fail(ordered(events.error()));
  co_return ordered(*events);
}

Answer auth_oauth_cancel(const Call& call) {
  const auto state = call.app().state<AuthState>();
  if (!state) return no_state();
  state->cancel_browser_sign_in();
  return ordered_json(nullptr);
}

Answer auth_sign_out(const Call& call) {
  const auto state = call.app().state<AuthState>();
  if (!state) return no_state();
  if (auto cleared = state->clear_session_tokens(); !cleared) return auth_failure(cleared.error());
  return ordered_json(nullptr);
}

// The keychain read stays off the main thread, which meanwhile serves the starting page.
Task<Answer> auth_has_session(Call call) {
  const auto state = call.app().state<AuthState>();
  if (!state) co_return no_state();
  AuthState* held = state.get();
  auto read = [held] { return held->has_refresh_token(); };
  const auto stored = co_await state->runtime().spawn_blocking(std::move(read));
  if (!stored) co_return auth_failure(stored.error());
  co_return ordered_json(*stored);
}

}  // namespace

void register_auth_commands(lib::CommandTable& table) {
  table.add_async("auth_verify_otp", {{"email", ArgKind::String}, {"code", ArgKind::String}},
                  auth_verify_otp);
  table.add_async("auth_oauth_start", {{"provider", ArgKind::String}}, auth_oauth_start);
  table.add_sync("auth_oauth_cancel", {}, auth_oauth_cancel);
  table.add_async("auth_refresh", {}, auth_refresh);
  table.add_async("auth_access_token", {}, auth_access_token);
  table.add_sync("auth_sign_out", {}, auth_sign_out);
  table.add_async("auth_has_session", {}, auth_has_session);
  table.add_async("calendar_events", {{"timeMin", ArgKind::String}, {"timeMax", ArgKind::String}},
                  calendar_events_command);
}

}  // namespace tev_desktop_lib::auth
