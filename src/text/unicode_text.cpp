#include "text/unicode_text.h"

#include <algorithm>

namespace tev_desktop_lib::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of a well-formed UTF-8 sequence at the start of bytes and its scalar, or 0.
std::size_t decode_one(std::string_view bytes, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t c = 0;
    const std::size_t used = decode_one(bytes, c);
    if (used == 0) return false;
    bytes.remove_prefix(used);
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    const std::size_t used = decode_one(bytes, c);
    if (used == 0) {
      out.push_back(kReplacement);
      // Skip the lead byte and any continuation bytes that belong to the broken sequence.
      std::size_t skip = 1;
      while (skip < bytes.size() && skip < 4 &&
             (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) {
        ++skip;
      }
      bytes.remove_prefix(skip);
    } else {
      out.push_back(c);
      bytes.remove_prefix(used);
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_white_space(std::string_view utf8) {
  // Works on the bytes: white space is always a well-formed sequence at either end.
  while (!utf8.empty()) {
    char32_t c = 0;
    const std::size_t used = decode_one(utf8, c);
    if (used == 0 || !is_white_space(c)) break;
    utf8.remove_prefix(used);
  }
  while (!utf8.empty()) {
    std::size_t start = utf8.size() - 1;
    while (start > 0 && utf8.size() - start < 4 &&
           (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t c = 0;
    const std::size_t used = decode_one(utf8.substr(start), c);
    if (used != utf8.size() - start || !is_white_space(c)) break;
    utf8.remove_suffix(used);
  }
  return utf8;
}

std::string_view keep_chars(std::string_view utf8, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max_chars && at < utf8.size(); ++count) {
    char32_t c = 0;
    at += std::max<std::size_t>(1, decode_one(utf8.substr(at), c));
  }
  return utf8.substr(0, at);
}

}  // namespace tev_desktop_lib::text
