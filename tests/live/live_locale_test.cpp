#include "audio/live/live_locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace TevAudio {
namespace {

TEST(LiveLocaleTest, CheckLocaleText) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: a null pointer
    bool refused;
    std::optional<std::string> locale;
  };
  const std::string max64(64, 'a');
  const Case cases[] = {
      {"null", std::nullopt, false, std::nullopt},
      {"empty", "", false, std::nullopt},
      {"blank", " \t ", false, std::nullopt},
      {"spaces around", " en_US ", false, "en_US"},
      {"no-break space and tab", "\xC2\xA0\ten_US\t", false, "en_US"},
      {"64 characters", max64, false, max64},
      {"65 characters", max64 + "a", true, std::nullopt},
      {"trailing line break", "en_US\n", true, std::nullopt},
      {"non-ASCII letter", "\xC3\xA9", true, std::nullopt},
      {"invalid UTF-8", "en\xFF", true, std::nullopt},
      {"allowed punctuation", "sr_RS@latin;a=b.c-d", false, "sr_RS@latin;a=b.c-d"},
      {"slash", "../en_US", true, std::nullopt},
      {"inner space", "en US", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocaleText got = checkLocaleText(c.text ? c.text->c_str() : nullptr);
    EXPECT_EQ(got.refused, c.refused);
    EXPECT_EQ(got.locale, c.locale);
  }
}

TEST(LiveLocaleTest, SystemLocaleOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "en_US_POSIX"},
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, "fr_FR"},
      {{{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "C"}}, "en_US_POSIX"},
      {{{"LC_ALL", ""}, {"LANG", "POSIX"}}, "en_US_POSIX"},
      {{{"LANG", "C.UTF-8"}}, "en_US_POSIX"},
      {{{"LANG", "en-GB@euro"}}, "en_GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto lookup = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(systemLocale(lookup), c.expected);
  }
}

}  // namespace
}  // namespace TevAudio
