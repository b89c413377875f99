#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TevAudio {

// The locale text given to tev_live_set_enabled: refused (result 7), no locale (the system's),
// or the trimmed identifier.
struct LocaleText {
  bool refused = false;
  std::optional<std::string> locale;
};

// Null and blank texts mean no locale. Spaces and tabs are trimmed from both ends (line breaks
// are not); what remains must be valid UTF-8, at most 64 characters of ASCII letters, digits and
// "-_@=;.".
[[nodiscard]] LocaleText checkLocaleText(const char* text);

// "en-US", "en_US.UTF-8", "en_US@euro" → "en_US"; "C" and "POSIX" → "en_US_POSIX".
[[nodiscard]] std::string canonicalLocale(std::string_view identifier);

// The system's current locale for messages: LC_ALL, then LC_MESSAGES, then LANG (the first that
// is set and not empty), canonical; "en_US_POSIX" when none is set.
using EnvironmentLookup = std::function<const char*(const char*)>;
[[nodiscard]] std::string systemLocale(const EnvironmentLookup& lookup);

}  // namespace TevAudio
