#pragma once

// Base64url without padding, random URL-safe values and the PKCE (S256) proof key.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tev_desktop_lib::auth {

std::string base64url_encode(std::string_view bytes);
// Trailing "=" are ignored; absent when the text is not base64url.
std::optional<std::string> base64url_decode(std::string_view text);

// n random bytes from the system's entropy source, base64url encoded.
std::string random_url_safe(std::size_t byte_count);

// The S256 code challenge of a verifier: base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tev_desktop_lib::auth
