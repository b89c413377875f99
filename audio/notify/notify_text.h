#pragma once

// Text rules of notifications: what counts as valid input and how titles and bodies are cut.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace TevAudio {

// White space and line breaks removed at both ends, then at most maxCharacters user-perceived
// characters (grapheme clusters) kept. The input must be valid UTF-8.
[[nodiscard]] std::string trimmedAndCut(std::string_view text, std::size_t maxCharacters);

// 1 to 128 characters, each an ASCII letter or digit, "-", "_", "." or ":".
[[nodiscard]] bool isValidNotificationIdentifier(std::string_view identifier);

}  // namespace TevAudio
