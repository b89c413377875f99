#include "recorder/text.h"

#include "text/unicode_text.h"

namespace tev_desktop_lib::recorder {

std::string keep_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return std::string(text.substr(0, end));
}

std::optional<std::string> clean_title(std::string_view text, std::size_t max_chars) {
  std::string kept(text::keep_chars(text::trim_white_space(text), max_chars));
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace tev_desktop_lib::recorder
