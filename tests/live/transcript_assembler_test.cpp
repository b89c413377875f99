#include "audio/live/transcript_assembler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace TevAudio {
namespace {

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(GraphemeCountTest, CountsUserPerceivedCharacters) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\xCC\x81", 1},                         // e + combining acute
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},  // thumbs up + skin tone
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},  // regional indicator pair
      {"\xE2\x80\xA6", 1},                      // ellipsis
      {"a\r\nb", 3},                            // CR LF is one cluster
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(graphemeCount(c.text), c.expected);
  }
}

TEST(SplitToMaxCharsTest, Table) {
  struct Case {
    const char* name;
    std::string text;
    int64_t max;
    std::vector<std::string> expected;
  };
  const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const Case cases[] = {
      {"fits", "one two", 7, {"one two"}},
      {"at spaces", "one two three", 7, {"one two", "three"}},
      {"double space kept inside", "a  b cdefgh", 6, {"a  b", "cdefgh"}},
      {"long word cut", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"newline is no split point", "ab\ncd ef", 5, {"ab\ncd", "ef"}},
      {"clusters are never cut",
       repeat(thumbs, 5),
       2,
       {repeat(thumbs, 2), repeat(thumbs, 2), thumbs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitToMaxChars(c.text, c.max), c.expected);
  }
  const auto pieces = splitToMaxChars(std::string(1700, 'w'), 800);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].size(), 100u);
}

TEST(TranscriptAssemblerTest, PartialsFinalsAndNumbers) {
  TranscriptAssembler a("mic", 800, 4);
  auto e = a.accept(7, "hello", false, 1, 2);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (TranscriptEvent{"mic", 1, "hello", false, 1000, 2000, 4}));
  e = a.accept(7, "  hello there \n", false, 1, 2.5);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].segment, 1);
  EXPECT_EQ(e[0].text, "hello there");
  e = a.accept(7, "Hello there.", true, 1, 2.6);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (TranscriptEvent{"mic", 1, "Hello there.", true, 1000, 2600, 4}));
  EXPECT_TRUE(a.openSegments().empty());

  // No content: nothing, and no number used.
  EXPECT_TRUE(a.accept(8, "...", false, 3, 4).empty());
  EXPECT_TRUE(a.accept(8, "   ", false, 3, 4).empty());
  EXPECT_TRUE(a.accept(9, "...", true, 3, 4).empty());
  EXPECT_EQ(a.nextSegment(), 2);

  e = a.accept(8, "next", false, 3, 4);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].segment, 2);
  e = a.accept(8, "..", true, 3, 4);  // closes the open segment with an empty text
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (TranscriptEvent{"mic", 2, "", true, 3000, 4000, 4}));

  e = a.accept(10, "direct", true, 5, 6);  // a final with no partial takes a new number
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].segment, 3);
  EXPECT_TRUE(a.openSegments().empty());
}

TEST(TranscriptAssemblerTest, Times) {
  struct Case {
    double start, end;
    int64_t startMs, endMs;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{-0.5, 1, 0, 1000},
                        {2, 1, 2000, 2000},
                        {1.2345, 1.5, 1235, 1500},
                        {nan, nan, 0, 0},
                        {0.0005, 0.0015, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.end);
    TranscriptAssembler a("system", 800);
    const auto e = a.accept(0, "word", false, c.start, c.end);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].startMs, c.startMs);
    EXPECT_EQ(e[0].endMs, c.endMs);
  }
}

TEST(TranscriptAssemblerTest, LongPartialShowsItsTailFromAWord) {
  TranscriptAssembler a("mic", 800);
  const std::string exact = repeat("a", 400) + " " + repeat("b", 399);  // 800
  auto e = a.accept(1, exact, false, 0, 1);
  EXPECT_EQ(e.at(0).text, exact);
  const std::string over = repeat("a", 400) + " " + repeat("b", 400);  // 801
  e = a.accept(1, over, false, 0, 1);
  EXPECT_EQ(e.at(0).text, "\xE2\x80\xA6" + repeat("b", 400));

  // Without a space the tail is the last 799 characters; clusters count as one.
  const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const std::string accent = "e\xCC\x81";
  e = a.accept(2, repeat(thumbs, 400) + repeat(accent, 400), false, 0, 1);
  EXPECT_EQ(e.at(0).text, repeat(thumbs, 400) + repeat(accent, 400));
  e = a.accept(2, repeat(thumbs, 401) + repeat(accent, 400), false, 0, 1);
  EXPECT_EQ(e.at(0).text, "\xE2\x80\xA6" + repeat(thumbs, 399) + repeat(accent, 400));
  EXPECT_EQ(graphemeCount(e.at(0).text), 800);
}

TEST(TranscriptAssemblerTest, LongFinalIsSplitWithProportionalTimes) {
  TranscriptAssembler a("mic", 800);
  (void)a.accept(3, "partial", false, 10, 11);
  const std::string text = repeat("a", 399) + " " + repeat("b", 399) + " " + repeat("c", 200);
  const auto e = a.accept(3, text, true, 10, 20);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].segment, 1);
  EXPECT_EQ(e[0].startMs, 10000);
  EXPECT_EQ(e[0].endMs, 18000);
  EXPECT_EQ(graphemeCount(e[0].text), 799);
  EXPECT_EQ(e[1].segment, 2);
  EXPECT_EQ(e[1].startMs, 18000);
  EXPECT_EQ(e[1].endMs, 20000);
  EXPECT_EQ(e[1].text, repeat("c", 200));
  EXPECT_EQ(a.nextSegment(), 3);
}

TEST(TranscriptEventTest, JsonKeyOrderSlashesAndFallback) {
  const TranscriptEvent event{"mic", 12, "and/or \"x\"", true, 5, 9, 3};
  const std::string json = event.json();
  const std::string prefix =
      R"({"end_ms":9,"final":true,"run":3,"segment":12,"start_ms":5,"text":"and/or \"x\"","track":"mic","ts":)";
  ASSERT_EQ(json.rfind(prefix, 0), 0u) << json;
  EXPECT_NE(json.find(R"(,"type":"transcript"})"), std::string::npos);
  const auto parsed = nlohmann::json::parse(json);
  EXPECT_GT(parsed["ts"].get<int64_t>(), 1'600'000'000'000);
  EXPECT_EQ(event.coalescingKey(), "transcript:3:mic:12");

  const TranscriptEvent bad{"mic", 1, "bad \xFF byte", false, 0, 0, 1};
  EXPECT_EQ(bad.json(), R"({"type":"error","code":"internal","message":"event encoding failed"})");
}

}  // namespace
}  // namespace TevAudio
