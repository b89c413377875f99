#pragma once

// Small Unicode helpers for texts that come from outside (pages, files, headers).
#include <cstddef>
#include <string>
#include <string_view>

namespace tev_desktop_lib::text {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, turning every ill-formed sequence into U+FFFD, as a lossy conversion would.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view bytes);
[[nodiscard]] std::string encode_utf8(std::u32string_view text);

// Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

[[nodiscard]] std::u32string_view trim_white_space(std::u32string_view text);
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

// The first `max_chars` characters (scalar values; an ill-formed byte counts as one), so a cut
// never splits a character.
[[nodiscard]] std::string_view keep_chars(std::string_view utf8, std::size_t max_chars);

}  // namespace tev_desktop_lib::text
