#include <gtest/gtest.h>

#include <string>

#include "audio/core/utf8.h"
#include "audio/notify/notify_text.h"
#include "tev_audio.h"

namespace TevAudio {
namespace {

TEST(NotifyText, IdentifierRules) {
  struct Case {
    std::string identifier;
    bool valid;
  };
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"notes-ready.0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"kind:id_1", true},
      {"with blank", false},
      {"with/slash", false},
      {"caf\xC3\xA9", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(isValidNotificationIdentifier(c.identifier), c.valid);
  }
}

TEST(NotifyText, TrimsWhiteSpaceAndCutsByUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string eAcute = "e\xCC\x81";  // e + combining acute: one character
  const Case cases[] = {
      {" \n\t title \r\n", 120, "title"},
      {"\xE2\x80\x83wide space\xE2\x80\x83", 120, "wide space"},  // em space is white space
      {std::string(200, 'x'), 120, std::string(120, 'x')},
      {std::string(300, 'y'), 240, std::string(240, 'y')},
      {family + family + "z", 2, family + family},
      {eAcute + eAcute + eAcute, 2, eAcute + eAcute},
      {" \n ", 120, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimmedAndCut(c.text, c.limit), c.expected);
  }
}

TEST(NotifyText, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xF0\x9F\x8E\x99"));
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // a UTF-16 surrogate written as UTF-8
}

// Bad arguments are refused before the notification server is ever asked.
TEST(NotifyPost, RefusesBadArgumentsWithCodeTwo) {
  struct Case {
    const char* identifier;
    const char* title;
    const char* name;
  };
  const std::string tooLong(129, 'a');
  const Case cases[] = {
      {nullptr, "title", "null identifier"},
      {"id", nullptr, "null title"},
      {"", "title", "empty identifier"},
      {"id", "", "empty title"},
      {tooLong.c_str(), "title", "129 characters"},
      {"a b", "title", "blank in identifier"},
      {"a/b", "title", "slash in identifier"},
      {"id", " \n \t", "blank title"},
      {"id", "\xC3", "invalid UTF-8 title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tev_notify_post(c.identifier, c.title, "body"), 2);
  }
}

}  // namespace
}  // namespace TevAudio
