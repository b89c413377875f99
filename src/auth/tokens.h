#pragma once

// Token pairs in the service's answers, and the expiry rule of an access token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tev_desktop_lib::auth {

struct TokenPair {
  std::string access;
  std::string refresh;
};

// The first place holding a JSON string decides; an empty string there means missing.
std::optional<std::string> find_token(const nlohmann::json* tokens, const nlohmann::json& answer,
                                      std::string_view key_in_tokens, std::string_view camel_key,
                                      std::string_view plain_key);
std::optional<TokenPair> parse_tokens(const nlohmann::json& answer);

// The profile that goes back to the page: "user" when present, else the whole answer, with every
// token-bearing member removed from an object.
nlohmann::json sign_in_profile(const nlohmann::json& answer);

// The payload's "exp" when the token is a JWT whose payload holds a non-negative integer "exp".
std::optional<std::uint64_t> token_expiry(std::string_view token);
// Whether a token must be refreshed before use at `now_seconds` (seconds since 1970): only a
// token with a usable expiry that lies within 60 seconds.
bool token_needs_refresh(std::string_view token, std::uint64_t now_seconds);

}  // namespace tev_desktop_lib::auth
