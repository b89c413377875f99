#pragma once

// The error of every account operation, and the JSON object a page receives for it.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tev_desktop_lib::auth {

enum class AuthErrorCode {
  Keychain,
  Network,
  Expired,
  BadResponse,
  Api,
  Cancelled,
  Timeout,
  Denied
};

struct AuthError {
  explicit AuthError(AuthErrorCode error_code) : code(error_code) {}

  static AuthError api(std::uint16_t status, nlohmann::json body) {
    AuthError error(AuthErrorCode::Api);
    error.status = status;
    error.body = std::move(body);
    return error;
  }

  AuthErrorCode code;
  std::uint16_t status = 0;  // Api only
  nlohmann::json body;       // Api only: the answer's JSON, null when it was not JSON
};

std::string_view auth_error_code_text(AuthErrorCode code);
// {"code": ...}, or {"body", "code": "api", "status"} for Api.
nlohmann::json serialize_auth_error(const AuthError& error);
std::string_view auth_error_display(const AuthError& error);

}  // namespace tev_desktop_lib::auth
