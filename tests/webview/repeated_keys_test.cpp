#include "platform/webview/repeated_keys.h"

#include <gtest/gtest.h>

namespace tev::webview {
namespace {

TEST(RepeatedKeys, NamesEveryMemberGivenTwiceInItsOwnObject) {
  struct Case {
    const char* text;
    std::vector<std::string> repeated;
  } cases[] = {
      {R"({"a":1,"b":2})", {}},
      {R"({"a":1,"a":2})", {"/a"}},
      // The same key in two objects is no repeat; inside arrays, elements are counted.
      {R"({"x":{"a":1},"y":{"a":2}})", {}},
      {R"({"cmd":"c","args":{"draft":{"title":"a","userNotes":"n","title":"b"}}})",
       {"/args/draft/title"}},
      {R"({"list":[{"k":1},{"k":1,"k":2}]})", {"/list/1/k"}},
      {R"({"a/b":1,"a/b":2,"t~":1,"t~":2})", {"/a~1b", "/t~0"}},
      // A text that does not parse has nothing to report.
      {R"({"a":1,"a":)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repeated_keys(c.text), c.repeated);
  }
  EXPECT_EQ(pointers_below({"/args/draft/title", "/cmd", "/argsx/a", "/args"}, "/args"),
            (std::vector<std::string>{"/draft/title"}));
}

}  // namespace
}  // namespace tev::webview
