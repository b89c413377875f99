#include "auth/auth_error.h"

namespace tev_desktop_lib::auth {

std::string_view auth_error_code_text(AuthErrorCode code) {
  switch (code) {
    case AuthErrorCode::Keychain:
      return "keychain";
    case AuthErrorCode::Network:
      return "network";
    case AuthErrorCode::Expired:
      return "expired";
    case AuthErrorCode::BadResponse:
      return "bad_response";
    case AuthErrorCode::Api:
      return "api";
    case AuthErrorCode::Cancelled:
      return "cancelled";
    case AuthErrorCode::Timeout:
      return "timeout";
    case AuthErrorCode::Denied:
      return "denied";
  }
  return "network";
}

nlohmann::json serialize_auth_error(const AuthError& error) {
  nlohmann::json object = nlohmann::json::object();
  object["code"] = auth_error_code_text(error.code);
  if (error.code == AuthErrorCode::Api) {
    object["body"] = error.body;
    object["status"] = error.status;
  }
  return object;
}

std::string_view auth_error_display(const AuthError& error) {
  switch (error.code) {
    case AuthErrorCode::Keychain:
      return "the keychain is unavailable";
    case AuthErrorCode::Network:
      return "could not reach the server";
    case AuthErrorCode::Expired:
      return "the session has expired";
    case AuthErrorCode::BadResponse:
      return "unexpected response from the server";
    case AuthErrorCode::Api:
      return "the server rejected the request";
    case AuthErrorCode::Cancelled:
      return "sign-in was cancelled";
    case AuthErrorCode::Timeout:
      return "sign-in took too long";
    case AuthErrorCode::Denied:
      return "the browser sign-in did not complete";
  }
  return "could not reach the server";
}

}  // namespace tev_desktop_lib::auth
