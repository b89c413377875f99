#pragma once

// Small Unicode helpers on UTF-8 text: white-space trimming and cuts by character count (Unicode
// scalar values, never bytes, so a cut never splits a character).
#include <cstddef>
#include <string>
#include <string_view>

namespace tev_desktop_lib::auth {

// Removes Unicode white space (the White_Space property) from both ends.
std::string trim_unicode_whitespace(std::string_view text);
// The first `max_chars` characters of the text.
std::string cut_chars(std::string_view text, std::size_t max_chars);

}  // namespace tev_desktop_lib::auth
