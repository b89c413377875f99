#include "audio/core/capture_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/core/host_time.h"
#include "audio/core/level_meter.h"

// Counts heap allocations made by this thread while `countAllocations` is set, to prove the
// real-time write path allocates nothing.
namespace {
thread_local bool countAllocations = false;
thread_local int64_t allocationCount = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (countAllocations) {
    ++allocationCount;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace TevAudio {
namespace {

struct Drained {
  CaptureRing::ReadResult result;
  std::vector<float> samples;
  std::vector<CaptureRing::Mark> marks;
};

Drained drain(CaptureRing& ring, int64_t maximum = 1 << 20) {
  Drained out;
  out.samples.resize(static_cast<size_t>(maximum));
  out.marks.reserve(CaptureRing::kMarkCapacity);
  out.result = ring.read(out.samples.data(), maximum, out.marks);
  out.samples.resize(static_cast<size_t>(out.result.count));
  return out;
}

TEST(CaptureRing, CapacityIsRateTimesSecondsWithAMinimum) {
  struct Case {
    double rate;
    double seconds;
    int64_t capacity;
  };
  const Case cases[] = {{8000, 10, 80'000},
                        {1000, 10, 16'384},
                        {48'000, 10, 480'000},
                        {44'100.7, 10, 441'007},
                        {0, 10, 16'384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(CaptureRing(nullptr, c.rate, c.seconds).capacity(), c.capacity);
  }
}

TEST(CaptureRing, RefusesWholeBlocksThatDoNotFitAndReportsThemOnce) {
  CaptureRing ring(nullptr, 1000, 10);  // 16,384 frames
  std::vector<float> block(8192, 0.5f);
  ring.writeInterleaved(block.data(), 1, 8192, 1000);
  ring.writeInterleaved(block.data(), 1, 5192, 2000);  // 13,384 pending, 3,000 free
  ring.writeInterleaved(block.data(), 1, 5000, 3000);  // refused whole
  Drained first = drain(ring);
  EXPECT_EQ(first.result.count, 13'384);
  EXPECT_EQ(first.result.start, 0);
  EXPECT_EQ(first.result.dropped, 5000);
  EXPECT_EQ(first.marks.size(), 2u) << "a refused block leaves no mark";
  EXPECT_EQ(drain(ring).result.dropped, 0);
  // After the read the room is back, and the ring wraps around its end.
  ring.writeInterleaved(block.data(), 1, 5000, 4000);
  Drained wrapped = drain(ring);
  EXPECT_EQ(wrapped.result.start, 13'384);
  ASSERT_EQ(wrapped.result.count, 5000);
  EXPECT_EQ(wrapped.samples.front(), 0.5f);
  EXPECT_EQ(wrapped.samples.back(), 0.5f);
}

TEST(CaptureRing, LongBuffersAreSplitIntoBlocksWithAdvancedHostTimes) {
  CaptureRing ring(nullptr, 48'000, 10);
  std::vector<float> buffer(20'000);
  for (size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<float>(i);
  }
  const uint64_t host = 5'000'000'000ULL;
  ring.writeInterleaved(buffer.data(), 1, 20'000, host);
  Drained out = drain(ring);
  ASSERT_EQ(out.result.count, 20'000);
  EXPECT_EQ(out.samples[19'999], 19'999.0f);
  ASSERT_EQ(out.marks.size(), 3u);
  const double ticksPerFrame = hostTicksPerSecond() / 48'000;
  EXPECT_EQ(out.marks[0].frame, 0);
  EXPECT_EQ(out.marks[1].frame, 8192);
  EXPECT_EQ(out.marks[2].frame, 16'384);
  EXPECT_EQ(out.marks[1].host, host + static_cast<uint64_t>(8192 * ticksPerFrame));
  EXPECT_EQ(out.marks[2].host, host + static_cast<uint64_t>(16'384 * ticksPerFrame));
}

TEST(CaptureRing, MarksOfUnreadFramesStayAndOverflowLosesTheOldest) {
  CaptureRing ring(nullptr, 48'000, 10);
  const float sample = 0.25f;
  for (int i = 0; i < 4100; ++i) {
    ring.writeInterleaved(&sample, 1, 1, 1000 + static_cast<uint64_t>(i));
  }
  std::vector<float> destination(10);
  std::vector<CaptureRing::Mark> marks;
  marks.reserve(CaptureRing::kMarkCapacity);
  // Reading the first 10 frames finds no marks for them: frames 0..3 lost theirs.
  auto result = ring.read(destination.data(), 10, marks);
  EXPECT_EQ(result.count, 10);
  ASSERT_EQ(marks.size(), 6u);
  EXPECT_EQ(marks.front().frame, 4);
  EXPECT_EQ(marks.front().host, 1004u);
  marks.clear();
  std::vector<float> rest(5000);
  result = ring.read(rest.data(), 5000, marks);
  EXPECT_EQ(result.count, 4090);
  EXPECT_EQ(marks.size(), 4090u);
  EXPECT_EQ(marks.back().frame, 4099);
  EXPECT_EQ(result.dropped, 0) << "mark overflow never drops samples";
}

TEST(CaptureRing, DownmixRules) {
  CaptureRing ring(nullptr, 48'000, 10);
  const std::vector<float> left(4, 1.0f), right(4, -1.0f), third(4, 0.75f), fourth(4, 0.5f);
  const float* stereo[] = {left.data(), right.data()};
  ring.writeDeinterleaved(stereo, 2, 4, 1);
  const float* quad[] = {third.data(), left.data(), right.data(), fourth.data()};
  ring.writeDeinterleaved(quad, 4, 4, 2);
  const float interleaved[] = {0.2f, 0.4f, 0.6f, 0.8f};
  ring.writeInterleaved(interleaved, 2, 2, 3);
  ring.writeInterleaved(interleaved, 3, 1, 4);
  // Two mono buffers and one stereo buffer: the average over four channels; the second mono
  // buffer is one frame short and contributes silence there.
  const float monoA[] = {1.0f, 1.0f};
  const float monoB[] = {0.5f};
  const float stereoC[] = {0.25f, 0.25f, -1.0f, 1.0f};
  const CaptureBuffer list[] = {{1, 8, monoA}, {1, 4, monoB}, {2, 16, stereoC}};
  ring.writeBufferList(list, 0, 2, 5);
  ring.writeBufferList(list, 3, 2, 6);          // first buffer out of range: ignored
  ring.writeBufferList(list, -1, 2, 7);         // ignored
  ring.writeInterleaved(interleaved, 0, 2, 8);  // no channels: ignored
  Drained out = drain(ring);
  const std::vector<float> expected = {0,     0,    0,    0,    0.75f, 0.75f, 0.75f,
                                       0.75f, 0.3f, 0.7f, 0.2f, 0.5f,  0.25f};
  ASSERT_EQ(out.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(out.samples[i], expected[i]) << i;
  }
}

TEST(CaptureRing, StoppedRingStoresNothingButStillMeters) {
  auto meter = std::make_shared<LevelMeter>();
  CaptureRing ring(meter, 48'000, 10);
  ring.stopAccepting();
  const std::vector<float> loud(480, 1.0f);
  const uint64_t now = hostTicksNow();
  ring.writeInterleaved(loud.data(), 1, 480, now);
  Drained out = drain(ring);
  EXPECT_EQ(out.result.count, 0);
  EXPECT_EQ(out.result.dropped, 0);
  EXPECT_DOUBLE_EQ(meter->read(now), 0.0);
}

// Audio found missing after the blocks around it were stored goes before the block it names,
// which moves later with every block after it, as long as the reader has not taken that block;
// the reader holds the newest frames back to leave time for that.
TEST(CaptureRing, SilenceFoundMissingLaterGoesBeforeTheBlockItBelongsBefore) {
  constexpr uint64_t kMs = 1'000'000;  // ticks; a 480-frame block lasts 10 ms at 48 kHz
  struct Case {
    const char* name;
    int64_t readFirst;  // frames the reader takes before the silence is placed
    uint64_t at;        // ticks of the block it belongs before
    bool inPlace;
    std::vector<int64_t> silences;  // of the marks the reader gets afterwards
    std::vector<uint64_t> hosts;
  };
  const Case cases[] = {
      {"before a block not read yet",
       0,
       20 * kMs,
       true,
       {0, 0, 96, 0, 0},
       {0, 10 * kMs, 22 * kMs, 32 * kMs, 42 * kMs}},
      {"its block already read: before the first one that is not",
       960,
       10 * kMs,
       false,
       {96, 0, 0},
       {22 * kMs, 32 * kMs, 42 * kMs}},
      {"after every block stored: before the next one",
       0,
       40 * kMs,
       true,
       {0, 0, 0, 0, 96},
       {0, 10 * kMs, 20 * kMs, 30 * kMs, 42 * kMs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRing ring(nullptr, 48'000, 10);
    const std::vector<float> block(480, 0.5f);
    for (uint64_t i = 0; i < 4; ++i) ring.writeInterleaved(block.data(), 1, 480, i * 10 * kMs);
    if (c.readFirst > 0) drain(ring, c.readFirst);
    EXPECT_EQ(ring.placeSilence(c.at, 96), c.inPlace);
    // The capture's next block already counts the 2 ms of silence.
    ring.writeInterleaved(block.data(), 1, 480, 42 * kMs);
    const Drained after = drain(ring);
    ASSERT_EQ(after.marks.size(), c.silences.size());
    for (size_t i = 0; i < after.marks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(after.marks[i].silence, c.silences[i]);
      EXPECT_NEAR(static_cast<double>(after.marks[i].host), static_cast<double>(c.hosts[i]), 1.0);
    }
  }
}

TEST(CaptureRing, AReaderHoldsTheNewestFramesBackAndAPeekTakesNothing) {
  CaptureRing ring(nullptr, 48'000, 10);
  const std::vector<float> block(4800, 0.5f);
  for (uint64_t i = 0; i < 10; ++i) ring.writeInterleaved(block.data(), 1, 4800, i * 100'000'000);
  std::vector<float> out(96'000);
  std::vector<CaptureRing::Mark> marks;
  marks.reserve(CaptureRing::kMarkCapacity);
  const auto peeked = ring.peek(out.data(), 96'000, marks, 0);
  EXPECT_EQ(peeked.count, 48'000);
  EXPECT_EQ(marks.size(), 10u);
  marks.clear();
  const auto read = ring.read(out.data(), 96'000, marks, 28'800);
  EXPECT_EQ(read.count, 19'200) << "all but the newest 0.6 s";
  EXPECT_EQ(marks.size(), 4u);
  marks.clear();
  const auto rest = ring.peek(out.data(), 96'000, marks, 0);
  EXPECT_EQ(rest.start, 19'200) << "a peek starts where the reader is at the earliest";
  EXPECT_EQ(rest.count, 28'800);
}

TEST(CaptureRing, WritesAllocateNothing) {
  auto meter = std::make_shared<LevelMeter>();
  CaptureRing ring(meter, 48'000, 10);
  std::vector<float> stereo(2 * 20'000, 0.1f);
  std::vector<float> destination(1 << 20);
  std::vector<CaptureRing::Mark> marks;
  marks.reserve(CaptureRing::kMarkCapacity);
  const float* planes[] = {stereo.data(), stereo.data() + 20'000};
  const CaptureBuffer list[] = {{2, 4096 * 8, stereo.data()}};
  allocationCount = 0;
  countAllocations = true;
  for (int i = 0; i < 100; ++i) {
    ring.writeInterleaved(stereo.data(), 2, 20'000, 1000 + static_cast<uint64_t>(i));
    ring.writeDeinterleaved(planes, 2, 4096, 2000);
    ring.writeBufferList(list, 0, 4096, 3000);
    (void)ring.placeSilence(2000, 480);
    marks.clear();
    (void)ring.read(destination.data(), 1 << 20, marks);
  }
  countAllocations = false;
  EXPECT_EQ(allocationCount, 0);
}

TEST(LevelMeter, DecayAndFloorRules) {
  const double tps = hostTicksPerSecond();
  const uint64_t t0 = 1'000'000'000'000ULL;
  LevelMeter never;
  EXPECT_EQ(never.read(t0), -160.0) << "a never-updated meter reads the floor";

  LevelMeter meter;
  meter.update(1.0f, 0.01, t0);
  EXPECT_EQ(meter.read(t0), 0.0) << "full scale";
  EXPECT_EQ(meter.read(t0 + static_cast<uint64_t>(0.4 * tps)), 0.0) << "fresh enough";
  EXPECT_EQ(meter.read(t0 + static_cast<uint64_t>(0.6 * tps)), -160.0) << "stale after 0.5 s";
  EXPECT_EQ(meter.read(t0 - 1000), 0.0) << "a reader behind the update is not stale";

  // A quiet block after a loud one decays by e^(-d/0.3) instead of dropping.
  meter.update(0.0f, 0.3, t0 + 1);
  EXPECT_NEAR(meter.read(t0 + 1), 20.0 * std::log10(std::exp(-1.0)), 1e-4);
  meter.update(0.5f, 0.01, t0 + 2);
  EXPECT_NEAR(meter.read(t0 + 2), 20.0 * std::log10(0.5), 1e-4) << "a louder block wins at once";

  LevelMeter overload;
  overload.update(4.0f, 0.01, t0);
  EXPECT_EQ(overload.read(t0), 0.0) << "clipped to 0 dB";
  LevelMeter tiny;
  tiny.update(1e-12f, 0.01, t0);
  EXPECT_EQ(tiny.read(t0), -160.0) << "clamped to the floor";
  LevelMeter silent;
  silent.update(0.0f, 0.01, t0);
  EXPECT_EQ(silent.read(t0), -160.0);
  meter.reset();
  EXPECT_EQ(meter.read(t0 + 2), -160.0);
}

// The system track's streams each meter in their own slot; the track reads their sum's level,
// and a stream that stopped delivering drops out of it.
TEST(LevelMeter, SlotsAddByPowerAndStaleOnesDropOut) {
  const double tps = hostTicksPerSecond();
  const uint64_t t0 = 1'000'000'000'000ULL;
  LevelMeter meter;
  meter.update(0.5f, 0.01, t0, 0);
  meter.update(0.5f, 0.01, t0, 1);
  EXPECT_NEAR(meter.read(t0), 20.0 * std::log10(0.5) + 10.0 * std::log10(2.0), 1e-4);
  meter.update(0.25f, 0.4, t0 + static_cast<uint64_t>(0.4 * tps), 1);
  EXPECT_NEAR(meter.read(t0 + static_cast<uint64_t>(0.6 * tps)), 20.0 * std::log10(0.25), 1e-4)
      << "the first stream went quiet for longer than the meter waits";
  meter.update(0.5f, 0.01, t0, LevelMeter::kSlots + 2);
  meter.reset();
  EXPECT_EQ(meter.read(t0), -160.0);
}

}  // namespace
}  // namespace TevAudio
