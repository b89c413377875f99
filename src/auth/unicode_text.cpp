#include "auth/unicode_text.h"

#include <cstdint>

namespace tev_desktop_lib::auth {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;  // a stray byte counts as one character
}

// Decodes the character at `at`; answers its code point and length.
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = sequence_length(lead);
  if (at + length > text.size()) {
    length = 1;
    return 0xfffd;
  }
  if (length == 1) return lead < 0x80 ? lead : 0xfffd;
  std::uint32_t c = lead & (0xff >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  }
  return c;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = begin;
  std::size_t at = begin;
  while (at < text.size()) {
    std::size_t length = 0;
    const bool white = is_white_space(decode(text, at, length));
    at += length;
    if (!white) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max_chars && at < text.size(); ++count) {
    std::size_t length = 0;
    decode(text, at, length);
    at += length;
  }
  return std::string(text.substr(0, at));
}

}  // namespace tev_desktop_lib::auth
