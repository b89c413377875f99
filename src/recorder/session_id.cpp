#include "recorder/session_id.h"

#include <uuid/uuid.h>

#include <array>
#include <cctype>

namespace tev_desktop_lib::recorder {
namespace {

bool all_hex(std::string_view text) {
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (text[i] == '-')) return false;
    if (!hyphen_place && std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 36) return is_hyphenated(text);
  if (text.size() == 38) {
    return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
  }
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() == kUrnPrefix.size() + 36 && text.starts_with(kUrnPrefix)) {
    return is_hyphenated(text.substr(kUrnPrefix.size()));
  }
  return false;
}

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  std::array<char, 37> text{};
  uuid_unparse_lower(raw, text.data());
  return std::string(text.data(), 36);
}

}  // namespace tev_desktop_lib::recorder
