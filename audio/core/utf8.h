#pragma once

#include <string_view>

namespace TevAudio {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF. Every text that
// crosses the C interface is checked with it before use.
[[nodiscard]] bool isValidUtf8(std::string_view text);

}  // namespace TevAudio
