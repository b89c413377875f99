#include "audio/live/timing_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TevAudio {
namespace {

TEST(QuietTrackerTest, EnvelopeAndQuietCount) {
  QuietTracker t;
  t.update(-40, 0.1);
  EXPECT_DOUBLE_EQ(t.levelDb, -40);
  EXPECT_FALSE(t.lastWasQuiet);
  EXPECT_EQ(t.quietSeconds, 0);
  t.update(-60, 0.1);
  EXPECT_NEAR(t.levelDb, -40.3, 1e-9);
  EXPECT_TRUE(t.lastWasQuiet);
  EXPECT_NEAR(t.quietSeconds, 0.1, 1e-12);
  t.update(-30, 0.1);
  EXPECT_FALSE(t.lastWasQuiet);
  EXPECT_EQ(t.quietSeconds, 0);

  QuietTracker floor;
  floor.update(-95, 0.1);
  EXPECT_DOUBLE_EQ(floor.levelDb, -95);
  EXPECT_TRUE(floor.lastWasQuiet);  // under the -90 dB floor although it is the envelope
}

TEST(ActivityMapTest, RecordJoinsCloseStretchesOnly) {
  struct Case {
    const char* name;
    bool active;
    double start;
    double seconds;
    std::vector<ActivityMap::Interval> expected;
  };
  const Case cases[] = {
      {"inactive", false, 2.0, 1.0, {{0, 1}}},
      {"zero length", true, 2.0, 0.0, {{0, 1}}},
      {"within a millisecond", true, 1.0005, 0.5, {{0, 1.5005}}},
      {"two milliseconds later", true, 1.002, 0.5, {{0, 1}, {1.002, 1.502}}},
      {"overlap inside", true, 0.2, 0.3, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityMap map;
    map.record(true, 0, 1);
    map.record(c.active, c.start, c.seconds);
    EXPECT_EQ(map.intervals(), c.expected);
  }
}

TEST(ActivityMapTest, FirstActiveAndPrune) {
  ActivityMap map;
  map.record(true, 1, 1);  // [1, 2]
  map.record(true, 5, 1);  // [5, 6]
  struct Case {
    double from, to;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {1.5, 3, 1.5},        {2.5, 5, 5.0},          {2.5, 4.9, std::nullopt},
      {6, 9, std::nullopt}, {0, 0.5, std::nullopt}, {0, 1, 1.0},
      {2.0, 7, 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    EXPECT_EQ(map.firstActive(c.from, c.to), c.expected);
  }
  map.prune(2);  // an interval ending exactly at the cut stays
  EXPECT_EQ(map.intervals().size(), 2u);
  map.prune(2.1);
  EXPECT_EQ(map.intervals().size(), 1u);
  map.prune(100);
  EXPECT_TRUE(map.intervals().empty());
}

TEST(FeedTimelineTest, AppendContinuesWithinFiftyMilliseconds) {
  FeedTimeline t;
  t.append(1.0, 10.0);
  t.append(0.1, 11.04);  // continues the piece
  ASSERT_EQ(t.pieces().size(), 1u);
  EXPECT_NEAR(t.pieces()[0].duration, 1.1, 1e-12);
  t.append(0.1, 11.2);  // 0.06 s after its end: a new piece
  ASSERT_EQ(t.pieces().size(), 2u);
  t.append(std::numeric_limits<double>::quiet_NaN(), 0);
  t.append(-1, 0);
  EXPECT_NEAR(t.localEnd(), 1.2, 1e-12);
  t.appendGap(1.0);
  t.append(0.1, 11.3);  // after a frozen piece always a new one
  ASSERT_EQ(t.pieces().size(), 4u);
  EXPECT_TRUE(t.pieces()[2].frozen);
  EXPECT_NEAR(t.pieces()[2].timelineStart, 11.3, 1e-12);
}

TEST(FeedTimelineTest, GapsFreezeAndMapClamps) {
  FeedTimeline t;
  EXPECT_EQ(t.map(3), 0);
  t.appendGap(1.0);
  ASSERT_EQ(t.pieces().size(), 1u);
  EXPECT_EQ(t.pieces()[0], (FeedTimeline::Piece{0, 0, 1.0, true}));
  t.appendGap(0.5);  // lengthens the frozen piece
  ASSERT_EQ(t.pieces().size(), 1u);
  EXPECT_DOUBLE_EQ(t.pieces()[0].duration, 1.5);
  t.append(2.0, 20.0);  // local 1.5..3.5 → 20..22
  t.appendGap(1.0);     // local 3.5..4.5 frozen at 22
  t.append(1.0, 30.0);  // local 4.5..5.5 → 30..31
  struct Case {
    double local, expected;
  };
  const Case cases[] = {{-1, 0},   {0.7, 0},  {1.5, 20},   {2.5, 21},
                        {4.0, 22}, {4.5, 30}, {5.0, 30.5}, {9.0, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    EXPECT_NEAR(t.map(c.local), c.expected, 1e-9);
  }
}

TEST(FeedTimelineTest, PruneKeepsOneOlderPiece) {
  FeedTimeline t;
  t.append(50, 0);     // local 0..50
  t.append(40, 100);   // 50..90
  t.append(610, 500);  // 90..700
  t.prune(600);        // cut at 100: the piece ending at 90 stays first
  ASSERT_EQ(t.pieces().size(), 2u);
  EXPECT_DOUBLE_EQ(t.pieces()[0].localStart, 50);
  EXPECT_DOUBLE_EQ(t.localEnd(), 700);
  t.prune(600);  // the found piece is already first: nothing changes
  EXPECT_EQ(t.pieces().size(), 2u);
  EXPECT_NEAR(t.map(60), 110, 1e-9);
}

}  // namespace
}  // namespace TevAudio
