#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/unicode_text.h"

namespace tev_desktop_lib::text {
namespace {

TEST(UnicodeText, ValidUtf8) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x99", true},
      {"\xC3", false},              // cut inside a character
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80z", false},            // a stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(UnicodeText, KeepCharsNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view kept;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"\xF0\x9F\x8E\x99\xF0\x9F\x8E\x99x", 1, "\xF0\x9F\x8E\x99"},
      {"e\xCC\x81z", 2, "e\xCC\x81"},  // a combining mark is a character of its own
      {"\xFF\xFEz", 2, "\xFF\xFE"},    // an ill-formed byte counts as one
  };
  for (const auto& c : cases) EXPECT_EQ(keep_chars(c.text, c.max), c.kept) << c.text;
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(std::string_view("\xC2\xA0 a b\t\xE3\x80\x80\n")), "a b");
  EXPECT_EQ(trim_white_space(std::string_view("\xE2\x80\x8B"
                                              "a")),
            "\xE2\x80\x8B"
            "a");  // zero width
  EXPECT_EQ(trim_white_space(std::string_view(" \n ")), "");
}

}  // namespace
}  // namespace tev_desktop_lib::text
