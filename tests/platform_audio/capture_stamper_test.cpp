#include "platform/audio/capture_stamper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tev::audio {
namespace {

constexpr int64_t kMilli = 1'000'000;
constexpr uint64_t kStampedFrom = 1'000'000 * kMilli;

// What a stream's sink received: every frame, and how many of them were silence.
class SilenceCountingSink final : public CaptureSink {
 public:
  void onCapture(const CaptureBlock& block) noexcept override {
    frames += block.frames;
    for (int64_t i = 0; i < block.frames * block.channels; ++i) {
      if (block.samples[i] != 0.0f) return;
    }
    silentFrames += block.frames;
  }
  int64_t frames = 0;
  int64_t silentFrames = 0;
};

// The stats a capture logs tell what the server handed over and what stands in for what it did
// not: audio, holes it marked and audio that went missing unmarked are apart, and together they
// are all the sink received.
TEST(CaptureStamper, StatsTellAudioFromTheSilenceThatStandsInForWhatWasMissing) {
  // Rounds of 10 ms blocks of audio delivered every 10 ms, each round ending in a hole the server
  // marks, or followed by a stretch whose audio never comes.
  struct Case {
    const char* name;
    int rounds;
    int blocks;
    int64_t holeFrames;
    int64_t missingMs;
  };
  const Case cases[] = {
      {"audio only", 3, 100, 0, 0},
      {"a 20 ms hole the server marked after every second of audio", 30, 100, 960, 0},
      {"holes longer than a piece of silence", 3, 100, 9'000, 0},
      {"50 ms that never came, every second", 30, 100, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStamper stamper({48'000, 1});
    SilenceCountingSink sink;
    stamper.start(&sink, kStampedFrom);
    const std::vector<float> audio(480, 0.5f);
    uint64_t now = kStampedFrom;
    for (int round = 0; round < c.rounds; ++round) {
      for (int block = 0; block < c.blocks; ++block) {
        now += static_cast<uint64_t>((block == 0 ? 10 + c.missingMs : 10) * kMilli);
        stamper.deliver(audio.data(), 480, now, stamper.ageOfQueued(480, 0) + 2 * kMilli, 0);
      }
      if (c.holeFrames > 0) {
        now += static_cast<uint64_t>(10 * kMilli);
        stamper.deliverHole(c.holeFrames, now, stamper.ageOfQueued(c.holeFrames, 0) + 2 * kMilli,
                            0);
      }
    }
    const CaptureStats stats = stamper.stats();
    EXPECT_EQ(stats.framesDelivered, 480 * c.blocks * c.rounds) << "audio the server handed over";
    EXPECT_EQ(stats.holeFrames, c.holeFrames * c.rounds);
    if (c.missingMs > 0) {
      // What never came after the first round, but for the share a slow clock could explain.
      EXPECT_GT(stats.lostFrames, 0) << "audio that never came";
      EXPECT_LE(stats.lostFrames, c.missingMs * 48 * (c.rounds - 1));
    } else {
      EXPECT_EQ(stats.lostFrames, 0);
    }
    EXPECT_EQ(stats.framesDelivered + stats.holeFrames + stats.lostFrames, sink.frames)
        << "together, everything on the stream's line of time";
    EXPECT_EQ(sink.silentFrames, stats.holeFrames + stats.lostFrames);
  }
}

// A sink that holds its blocks back (a track writer does) is told where missing audio goes, by
// the stamp of a block it already has, and gets no block of silence for it; the log counts it
// all the same, and what went after later audio because the sink had let that audio go.
TEST(CaptureStamper, ASinkThatHoldsBlocksBackPlacesTheSilenceItself) {
  class HoldingSink final : public CaptureSink {
   public:
    void onCapture(const CaptureBlock& block) noexcept override {
      stamps.push_back(block.hostNanos);
      for (int64_t i = 0; i < block.frames * block.channels; ++i) {
        if (block.samples[i] == 0.0f) ++zeros;
      }
    }
    SilencePlaced placeSilence(uint64_t hostNanos, int64_t frames) noexcept override {
      placedAt = hostNanos;
      placed += frames;
      return answer;
    }
    uint64_t holdNanos() const noexcept override { return 1'000 * kMilli; }
    std::vector<uint64_t> stamps;
    int64_t zeros = 0;
    uint64_t placedAt = 0;
    int64_t placed = 0;
    SilencePlaced answer = SilencePlaced::inPlace;
  };
  for (const SilencePlaced answer : {SilencePlaced::inPlace, SilencePlaced::late}) {
    SCOPED_TRACE(answer == SilencePlaced::late ? "late" : "in place");
    CaptureStamper stamper({48'000, 1});
    HoldingSink sink;
    sink.stamps.reserve(1'000);
    sink.answer = answer;
    stamper.start(&sink, kStampedFrom);
    const std::vector<float> audio(480, 0.5f);
    uint64_t now = kStampedFrom;
    // Two seconds of 10 ms blocks; then 200 ms go missing without a pause in delivery.
    for (int block = 0; block < 400; ++block) {
      now += static_cast<uint64_t>((block == 200 ? 210 : 10) * kMilli);
      stamper.deliver(audio.data(), 480, now, stamper.ageOfQueued(480, 0) + 2 * kMilli, 0);
    }
    const CaptureStats stats = stamper.stats();
    EXPECT_EQ(sink.zeros, 0) << "no block of silence";
    EXPECT_NEAR(static_cast<double>(sink.placed), 9'600, 2 * 48) << "the 200 ms to place";
    ASSERT_GT(sink.stamps.size(), 200u);
    EXPECT_EQ(sink.placedAt, sink.stamps[200])
        << "before the first block after the gap, as it was stamped then";
    EXPECT_EQ(stats.lostFrames, sink.placed);
    EXPECT_EQ(stats.lateFrames, answer == SilencePlaced::late ? sink.placed : 0);
  }
}

}  // namespace
}  // namespace tev::audio
