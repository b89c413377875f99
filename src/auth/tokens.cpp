#include "auth/tokens.h"

#include "auth/url_safe.h"

namespace tev_desktop_lib::auth {

using nlohmann::json;

std::optional<std::string> find_token(const json* tokens, const json& answer,
                                      std::string_view key_in_tokens, std::string_view camel_key,
                                      std::string_view plain_key) {
  auto look = [](const json& object, std::string_view key) -> const json* {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &*found;
  };
  const json* value = tokens != nullptr ? look(*tokens, key_in_tokens) : nullptr;
  if (value == nullptr) value = look(answer, camel_key);
  if (value == nullptr) value = look(answer, plain_key);
  if (value == nullptr) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<TokenPair> parse_tokens(const json& answer) {
  const json* tokens = nullptr;
  if (answer.is_object()) {
    const auto found = answer.find("tokens");
    if (found != answer.end() && found->is_object()) tokens = &*found;
  }
  auto access = find_token(tokens, answer, "access", "accessToken", "access");
  auto refresh = find_token(tokens, answer, "refresh", "refreshToken", "refresh");
  if (!access || !refresh) return std::nullopt;
  return TokenPair{std::move(*access), std::move(*refresh)};
}

json sign_in_profile(const json& answer) {
  json profile = answer;
  if (answer.is_object()) {
    const auto user = answer.find("user");
    if (user != answer.end()) profile = *user;
  }
  if (profile.is_object()) {
    for (const char* key :
         {"tokens", "accessToken", "refreshToken", "access", "refresh", "session"}) {
      profile.erase(key);
    }
  }
  return profile;
}

std::optional<std::uint64_t> token_expiry(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first_dot + 1);
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  const json claims = json::parse(*bytes, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  const auto exp = claims.find("exp");
  if (exp == claims.end()) return std::nullopt;
  if (exp->is_number_unsigned()) return exp->get<std::uint64_t>();
  if (exp->is_number_integer() && exp->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(exp->get<std::int64_t>());
  }
  return std::nullopt;
}

bool token_needs_refresh(std::string_view token, std::uint64_t now_seconds) {
  const auto exp = token_expiry(token);
  if (!exp) return false;
  // now + 60 >= exp, without overflowing near the top of the range.
  return *exp <= 60 || now_seconds >= *exp - 60;
}

}  // namespace tev_desktop_lib::auth
