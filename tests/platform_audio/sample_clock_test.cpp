#include "platform/audio/sample_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace tev::audio {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kStart = 1'000'000 * kMs;

struct Delivery {
  int64_t frames;
  uint64_t atNanos;  // when the block is delivered
};

struct Case {
  const char* name;
  std::vector<Delivery> deliveries;
  bool reanchorBeforeLast;
  std::vector<uint64_t> expectedStarts;  // host time of each block's first frame
  int64_t expectedReanchors;
};

TEST(SampleClock, StampsBlocksByCountingSamples) {
  // 1,000 frames per second makes a frame one millisecond.
  const std::vector<Case> cases = {
      {"steady 10 ms blocks continue each other",
       {{10, kStart + 10 * kMs}, {10, kStart + 20 * kMs}, {10, kStart + 30 * kMs}},
       false,
       {kStart, kStart + 10 * kMs, kStart + 20 * kMs},
       0},
      {"a burst after a silence of delivery keeps counting, never jumps back",
       {{10, kStart + 10 * kMs},
        {10, kStart + 45 * kMs},
        {10, kStart + 45 * kMs},
        {10, kStart + 45 * kMs}},
       false,
       {kStart, kStart + 10 * kMs, kStart + 20 * kMs, kStart + 30 * kMs},
       0},
      {"a lead over the host clock beyond 50 ms re-anchors",
       {{10, kStart + 10 * kMs}, {100, kStart + 20 * kMs}},
       false,
       {kStart, kStart + 20 * kMs - 100 * kMs},
       1},
      {"an overflow re-anchors at the next block",
       {{10, kStart + 10 * kMs}, {10, kStart + 500 * kMs}},
       true,
       {kStart, kStart + 490 * kMs},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleClock clock(1000);
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
      if (c.reanchorBeforeLast && i + 1 == c.deliveries.size()) clock.requestReanchor();
      EXPECT_EQ(clock.stamp(c.deliveries[i].frames, c.deliveries[i].atNanos), c.expectedStarts[i])
          << "block " << i;
    }
    EXPECT_EQ(clock.reanchors(), c.expectedReanchors);
  }
}

TEST(SampleClock, LateBurstsAloneDoNotMoveTimeButLostFramesDo) {
  SampleClock clock(1000);
  uint64_t previousEnd = 0;
  // Two seconds of 10 ms blocks delivered in bursts of 200 ms, 190 ms late at worst: the count
  // is right, so nothing moves.
  uint64_t frame = 0;
  for (int burst = 0; burst < 10; ++burst) {
    const uint64_t deliveredAt = kStart + (burst + 1) * 200 * kMs;
    for (int block = 0; block < 20; ++block) {
      const uint64_t start = clock.stamp(10, deliveredAt, 10 * (19 - block));
      if (frame > 0) {
        EXPECT_EQ(start, previousEnd);
      }
      previousEnd = start + 10 * kMs;
      frame += 10;
    }
  }
  EXPECT_EQ(clock.reanchors(), 0);
  // Now 300 ms of frames go missing without notice: for a whole second every block arrives
  // 300 ms later than counted, and the clock moves forward by that lag.
  uint64_t now = kStart + 2000 * kMs + 300 * kMs;
  uint64_t last = 0;
  for (int block = 0; block < 120; ++block) {
    now += 10 * kMs;
    last = clock.stamp(10, now);
    EXPECT_GE(last, previousEnd) << "never backwards";
    previousEnd = last + 10 * kMs;
  }
  EXPECT_EQ(clock.reanchors(), 1);
  EXPECT_NEAR(static_cast<double>(now - (last + 10 * kMs)), 0.0, 10.0 * kMs);
}

}  // namespace
}  // namespace tev::audio
