#include "audio/live/live_locale.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <vector>

namespace TevAudio {

namespace {

constexpr std::size_t kMaxLocaleChars = 64;

bool isTrimmed(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isAllowed(UChar32 c) {
  if (c >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-_@=;.", static_cast<int>(c)) != nullptr && c != 0;
}

}  // namespace

LocaleText checkLocaleText(const char* text) {
  if (text == nullptr) return {};
  const auto length = static_cast<int32_t>(std::strlen(text));
  struct Scalar {
    UChar32 c;
    int32_t at;
    int32_t next;
  };
  std::vector<Scalar> scalars;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(text, i, length, c);
    if (c < 0) return {true, std::nullopt};
    scalars.push_back({c, at, i});
  }
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && isTrimmed(scalars[first].c)) ++first;
  while (last > first && isTrimmed(scalars[last - 1].c)) --last;
  if (first == last) return {};
  if (last - first > kMaxLocaleChars) return {true, std::nullopt};
  for (std::size_t i = first; i < last; ++i) {
    if (!isAllowed(scalars[i].c)) return {true, std::nullopt};
  }
  return {false, std::string(text + scalars[first].at, text + scalars[last - 1].next)};
}

std::string canonicalLocale(std::string_view identifier) {
  const std::size_t cut = identifier.find_first_of(".@");
  std::string base(identifier.substr(0, cut));
  for (char& c : base) {
    if (c == '-') c = '_';
  }
  if (base.empty() || base == "C" || base == "POSIX") return "en_US_POSIX";
  return base;
}

std::string systemLocale(const EnvironmentLookup& lookup) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return canonicalLocale(value);
  }
  return "en_US_POSIX";
}

}  // namespace TevAudio
