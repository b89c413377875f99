#include "audio/notify/notify_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace TevAudio {

std::string trimmedAndCut(std::string_view text, std::size_t maxCharacters) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start))) {
    start = unicode.moveIndex32(start, 1);
  }
  while (end > start) {
    const int32_t previous = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(previous))) break;
    end = previous;
  }
  icu::UnicodeString trimmed(unicode, start, end - start);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t cut = trimmed.length();
  if (U_SUCCESS(status)) {
    characters->setText(trimmed);
    std::size_t count = 0;
    for (int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE;
         boundary = characters->next()) {
      if (++count == maxCharacters) {
        cut = boundary;
        break;
      }
    }
    if (maxCharacters == 0) cut = 0;
  }
  std::string out;
  icu::UnicodeString(trimmed, 0, cut).toUTF8String(out);
  return out;
}

bool isValidNotificationIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 128) return false;
  for (const char c : identifier) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace TevAudio
