#include "audio/core/timeline.h"

#include <gtest/gtest.h>

#include <limits>

namespace TevAudio {
namespace {

TEST(Timeline, PauseResumeStop) {
  Timeline timeline(100);
  timeline.pause(110);
  timeline.resume(115);
  EXPECT_DOUBLE_EQ(timeline.elapsed(112), 10) << "stands still in a pause";
  timeline.stop(130);
  struct Case {
    double at;
    double elapsed;
  };
  const Case cases[] = {{90, 0},   {100, 0},  {105, 5},  {110, 10}, {112, 10},
                        {115, 10}, {120, 15}, {130, 25}, {200, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_DOUBLE_EQ(timeline.elapsed(c.at), c.elapsed);
  }
}

TEST(Timeline, StretchesTellRecordedAudioFromAudioOutsideTheRecording) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  Timeline timeline(100);
  timeline.pause(110);
  struct Case {
    double at;
    bool recorded;
    double until;
  };
  const Case open[] = {
      {90, false, 100}, {100, true, 110}, {109.9, true, 110}, {110, false, kNever}};
  for (const Case& c : open) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(timeline.stretchAt(c.at).recorded, c.recorded);
    EXPECT_EQ(timeline.stretchAt(c.at).until, c.until) << "a pause still open has no end yet";
  }
  timeline.resume(115);
  timeline.stop(130);
  const Case stopped[] = {{99, false, 100}, {105, true, 110},     {112, false, 115},
                          {115, true, 130}, {130, false, kNever}, {500, false, kNever}};
  for (const Case& c : stopped) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(timeline.stretchAt(c.at).recorded, c.recorded);
    EXPECT_EQ(timeline.stretchAt(c.at).until, c.until);
  }
  SharedTimeline none;
  EXPECT_TRUE(none.stretchAt(5).recorded) << "without a timeline nothing is cut";
}

TEST(Timeline, InvalidOperationsChangeNothing) {
  Timeline timeline(100);
  timeline.resume(105);  // no pause
  EXPECT_TRUE(timeline.pauses.empty());
  timeline.pause(110);
  timeline.pause(112);  // one already open
  ASSERT_EQ(timeline.pauses.size(), 1u);
  EXPECT_DOUBLE_EQ(timeline.pauses[0].start, 110);
  EXPECT_DOUBLE_EQ(timeline.elapsed(150), 10) << "an open pause counts up to now";
  timeline.stop(120);
  ASSERT_TRUE(timeline.pauses[0].end.has_value()) << "the stop closes the open pause";
  EXPECT_DOUBLE_EQ(*timeline.pauses[0].end, 120);
  timeline.pause(130);
  timeline.resume(131);
  timeline.stop(140);
  EXPECT_EQ(timeline.pauses.size(), 1u);
  EXPECT_DOUBLE_EQ(*timeline.stoppedAt, 120);
  EXPECT_DOUBLE_EQ(timeline.elapsed(1000), 10);
}

TEST(Timeline, TimesBeforeTheOriginAreClamped) {
  Timeline timeline(100);
  timeline.pause(90);   // a pause cannot begin before the origin
  timeline.resume(80);  // nor end before its start
  EXPECT_DOUBLE_EQ(timeline.pauses[0].start, 100);
  EXPECT_DOUBLE_EQ(*timeline.pauses[0].end, 100);
  timeline.stop(50);
  EXPECT_DOUBLE_EQ(*timeline.stoppedAt, 100);
  EXPECT_DOUBLE_EQ(timeline.elapsed(500), 0);
}

TEST(SharedTimeline, ZeroUntilAStartThenTheSessionsClock) {
  SharedTimeline shared;
  EXPECT_FALSE(shared.hasTimeline());
  EXPECT_EQ(shared.elapsed(1e9), 0.0);
  shared.pause(5);  // nothing to pause yet
  shared.replace(10);
  shared.pause(12);
  shared.resume(13);
  shared.stop(20);
  EXPECT_DOUBLE_EQ(shared.elapsed(1000), 9);
  shared.replace(2000);  // the next start replaces the stopped timeline
  EXPECT_DOUBLE_EQ(shared.elapsed(2001), 1);
}

}  // namespace
}  // namespace TevAudio
