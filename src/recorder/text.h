#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small UTF-8 helpers for the limits the recorder puts on text from the person. Lengths are
// counted in Unicode scalar values ("characters"), never split inside one.
namespace tev_desktop_lib::recorder {

// The longest prefix of valid UTF-8 text that is at most `max_bytes` bytes and ends on a
// character boundary.
[[nodiscard]] std::string keep_bytes(std::string_view text, std::size_t max_bytes);

// Trims, then keeps at most `max_chars` characters; absent when nothing is left.
[[nodiscard]] std::optional<std::string> clean_title(std::string_view text, std::size_t max_chars);

}  // namespace tev_desktop_lib::recorder
