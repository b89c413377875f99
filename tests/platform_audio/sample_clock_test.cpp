#include "platform/audio/sample_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tev::audio {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 1'000'000 * kMs;

TEST(SampleClock, AnchorsAtTheReportedAgeAndCountsOn) {
  // 1,000 frames per second makes a frame one millisecond.
  struct Delivery {
    int64_t frames;
    int64_t atNanos;
    int64_t ageNanos;
    bool overflowBefore;
  };
  struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
    std::vector<int64_t> expectedStarts;
    int64_t expectedReanchors;
    int64_t expectedSilence = 0;  // frames placed before blocks for what went missing
  };
  const std::vector<Case> cases = {
      {"steady blocks continue each other",
       {{10, kStart + 10 * kMs, 10 * kMs, false},
        {10, kStart + 20 * kMs, 10 * kMs, false},
        {10, kStart + 31 * kMs, 11 * kMs, false}},
       {kStart, kStart + 10 * kMs, kStart + 20 * kMs},
       0},
      {"a first burst starts its reported age before its delivery",
       {{500, kStart + 2000 * kMs, 2000 * kMs, false},
        {500, kStart + 2000 * kMs, 1500 * kMs, false},
        {1000, kStart + 2000 * kMs, 1000 * kMs, false}},
       {kStart, kStart + 500 * kMs, kStart + 1000 * kMs},
       0},
      {"a late burst keeps counting, never jumps back",
       {{10, kStart + 10 * kMs, 10 * kMs, false},
        {10, kStart + 45 * kMs, 35 * kMs, false},
        {10, kStart + 45 * kMs, 25 * kMs, false},
        {10, kStart + 45 * kMs, 15 * kMs, false}},
       {kStart, kStart + 10 * kMs, kStart + 20 * kMs, kStart + 30 * kMs},
       0},
      {"an overflow re-anchors at the next block, forward over the lost audio",
       {{10, kStart + 10 * kMs, 10 * kMs, false}, {10, kStart + 500 * kMs, 10 * kMs, true}},
       {kStart, kStart + 490 * kMs},
       1},
      {"an overflow that lost less than a tenth of a second leaves silence, not a jump",
       {{10, kStart + 10 * kMs, 10 * kMs, false}, {10, kStart + 80 * kMs, 10 * kMs, true}},
       {kStart, kStart + 70 * kMs},
       1,
       60},
      {"a re-anchor never starts before the previous block's end",
       {{100, kStart + 100 * kMs, 100 * kMs, false}, {10, kStart + 105 * kMs, 30 * kMs, true}},
       {kStart, kStart + 100 * kMs},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleClock clock(1000);
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
      const Delivery& d = c.deliveries[i];
      if (d.overflowBefore) clock.requestReanchor();
      EXPECT_EQ(
          clock.stamp(d.frames, static_cast<uint64_t>(d.atNanos), static_cast<uint64_t>(d.ageNanos))
              .hostNanos,
          static_cast<uint64_t>(c.expectedStarts[i]))
          << "block " << i;
    }
    EXPECT_EQ(clock.reanchors(), c.expectedReanchors);
    EXPECT_EQ(clock.silenceFrames(), c.expectedSilence);
  }
}

// A source at 48 kHz whose clock may run fast or slow against the host's, captured in 10 ms
// fragments that reach the client in bursts, as the sound server hands them over.
struct Source {
  double burstSeconds;  // the source's audio handed over at once
  double clockRatio;    // source frames per host frame
  double seconds;       // host seconds simulated
  bool serverReportsAge;
  int64_t lostFrames = 0;  // frames lost without notice half-way through
  bool overflowReported = false;
  int64_t lostEachSecond = 0;  // frames lost without notice at the start of every second
  // For 0.45 s after the lost frames the server, busy, hands blocks over this much later than
  // the ages it gives say: every estimate of a whole window (0.25 s), but not of two, is late.
  int64_t lateAfterLossMs = 0;
};

struct Observed {
  double worstErrorMs = 0;    // stamp against the true capture time of a block's first frame
  double worstOverlapMs = 0;  // how far a block starts before the previous one ended
  bool monotonic = true;      // every block starts after the previous one began
  int64_t reanchors = 0;
  double errorAtEndMs = 0;
  double worstErrorAfterLossMs = 0;  // over every block after the lost frames
  double worstGapMs = 0;             // how far a block starts after the previous one ended
  int64_t silenceFrames = 0;         // placed before blocks for audio that went missing
};

Observed run(const Source& source) {
  constexpr double kRate = 48'000;
  constexpr int64_t kFragment = 480;
  SampleClock clock(kRate);
  Observed observed;
  const double frameNanos = 1e9 / (kRate * source.clockRatio);  // host nanos per source frame
  const auto total = static_cast<int64_t>(source.seconds * kRate * source.clockRatio);
  const auto burst = std::max<int64_t>(kFragment, std::llround(source.burstSeconds * kRate));
  int64_t previousStart = -1;
  int64_t previousEnd = -1;
  int64_t frame = 0;  // the source's frame count, lost frames included
  bool lost = false;
  auto nextLoss = static_cast<int64_t>(kRate);
  while (frame < total) {
    if (!lost && source.lostFrames > 0 && frame >= total / 2) {
      lost = true;
      frame += source.lostFrames;
      if (source.overflowReported) clock.requestReanchor();
    }
    if (source.lostEachSecond > 0 && frame >= nextLoss) {
      frame += source.lostEachSecond;
      nextLoss += static_cast<int64_t>(kRate);
    }
    const int64_t burstFrames = std::min(burst, total - frame);
    // Handed over 3 ms after the burst's last frame was captured, a little more or less.
    const int64_t jitter = (frame / burst) % 3 * kMs;
    const auto delivered =
        kStart +
        static_cast<int64_t>(std::llround(static_cast<double>(frame + burstFrames) * frameNanos)) +
        3 * kMs + jitter;
    for (int64_t done = 0; done < burstFrames; done += kFragment) {
      const int64_t n = std::min(kFragment, burstFrames - done);
      const auto captured =
          kStart +
          static_cast<int64_t>(std::llround(static_cast<double>(frame + done) * frameNanos));
      // The server's figure is off by up to 2 ms either way.
      const int64_t misjudged = ((frame + done) / kFragment % 5 - 2) * kMs;
      const uint64_t age = source.serverReportsAge
                               ? static_cast<uint64_t>(delivered - captured + misjudged)
                               : clock.ageOfQueued(n, burstFrames - done - n);
      // Late figures: handed over later than the age says.
      const int64_t lateFrom = total / 2 + source.lostFrames;
      const int64_t late = frame + done >= lateFrom && frame + done < lateFrom + 21'600
                               ? source.lateAfterLossMs * kMs
                               : 0;
      const SampleClock::Placement placed =
          clock.stamp(n, static_cast<uint64_t>(delivered + late), age);
      const auto start = static_cast<int64_t>(placed.hostNanos);
      if (placed.silenceFrames > 0) {
        observed.silenceFrames += placed.silenceFrames;
        EXPECT_EQ(static_cast<int64_t>(placed.silenceHostNanos), previousEnd)
            << "the silence starts where the audio before it ended";
        previousEnd = static_cast<int64_t>(placed.silenceHostNanos) +
                      std::llround(static_cast<double>(placed.silenceFrames) * 1e9 / kRate);
      }
      // Time since the anchor's reference is what a listener hears: judge it after the first
      // second, once the anchor settled on the first block's estimate.
      const double errorMs = static_cast<double>(start - captured) / 1e6;
      if (frame + done > static_cast<int64_t>(kRate)) {
        observed.worstErrorMs = std::max(observed.worstErrorMs, std::fabs(errorMs));
      }
      observed.errorAtEndMs = errorMs;
      if (lost) {
        observed.worstErrorAfterLossMs =
            std::max(observed.worstErrorAfterLossMs, std::fabs(errorMs));
      }
      if (previousStart >= 0) {
        observed.monotonic = observed.monotonic && start > previousStart;
        observed.worstGapMs =
            std::max(observed.worstGapMs, static_cast<double>(start - previousEnd) / 1e6);
        observed.worstOverlapMs =
            std::max(observed.worstOverlapMs, static_cast<double>(previousEnd - start) / 1e6);
      }
      previousStart = start;
      previousEnd =
          start + static_cast<int64_t>(std::llround(static_cast<double>(n) * 1e9 / kRate));
    }
    frame += burstFrames;
  }
  observed.reanchors = clock.reanchors();
  return observed;
}

TEST(SampleClock, BurstsAndDriftKeepOneSteadyLineOfTime) {
  struct Case {
    const char* name;
    Source source;
    double maxErrorMs;
    double maxOverlapMs;
  };
  // A clock that keeps the host's pace never shifts a block back; one that runs fast is slewed
  // back by at most 0.5 % of a block at a time, and only once two windows running (up to 3 s
  // each) found it 20 ms off.
  const Case cases[] = {
      {"steady 10 ms fragments", {0.01, 1.0, 60, true}, 6, 0},
      {"bursts of 0.5 s", {0.5, 1.0, 60, true}, 6, 0},
      {"bursts of 2 s", {2.0, 1.0, 60, true}, 6, 0},
      {"bursts of 2 s, ages worked out from what is queued", {2.0, 1.0, 60, false}, 6, 0},
      {"a source clock 0.1 % fast for 10 minutes", {0.5, 1.001, 600, true}, 30, 0.06},
      {"a source clock 0.1 % slow for 10 minutes", {0.5, 0.999, 600, true}, 30, 0},
      {"2 s bursts from a clock 0.1 % fast for 10 minutes", {2.0, 1.001, 600, false}, 35, 0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_TRUE(observed.monotonic) << "time never moves backwards";
    EXPECT_EQ(observed.reanchors, 0) << "the timeline never restarts";
    EXPECT_LE(observed.worstErrorMs, c.maxErrorMs);
    EXPECT_LE(observed.worstOverlapMs, c.maxOverlapMs);
  }
}

// A server that cannot keep up drops a little of a stream's audio now and then without a word:
// what follows must still land at its own time, with the missing audio as silence where it went
// missing, and the audio itself must stay one unbroken line (the track writer places it by the
// stamps, and takes any move of them as time that passed without audio).
TEST(SampleClock, AudioMissingInSmallPiecesBecomesSilenceWhereItWentMissing) {
  struct Case {
    const char* name;
    Source source;
    double maxErrorMs;
  };
  const Case cases[] = {
      // A sound server stalled for 40 ms every second (its capture of the stream lost that).
      {"40 ms lost every second, 10 ms fragments", {0.01, 1.0, 30, true, 0, false, 1'920}, 45},
      // A virtual microphone on a busy machine: 3 ms a second.
      {"3 ms lost every second, 10 ms fragments", {0.01, 1.0, 30, true, 0, false, 144}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_TRUE(observed.monotonic);
    EXPECT_EQ(observed.reanchors, 0) << "small losses do not restart the count";
    EXPECT_LE(observed.worstErrorMs, c.maxErrorMs) << "every block near its own time";
    EXPECT_LE(observed.worstGapMs, 0.001) << "the audio and its silence leave no gap";
    const int64_t lost = c.source.lostEachSecond * static_cast<int64_t>(c.source.seconds - 1);
    EXPECT_NEAR(static_cast<double>(observed.silenceFrames), static_cast<double>(lost),
                0.03 * 48'000)
        << "the missing audio is silence";
  }
}

// A server busy enough to drop audio is often late with its figures too. The silence placed is
// what was lost, not what one late window suggests: placing more would have to be taken back by
// slewing, and each step back overlaps the audio before it.
TEST(SampleClock, LateFiguresAroundALossPlaceOnlyWhatWasLost) {
  struct Case {
    const char* name;
    Source source;
  };
  const Case cases[] = {
      {"28 ms lost, then figures 30 ms late", {0.01, 1.0, 20, true, 1'344, false, 0, 30}},
      {"nothing lost, figures 40 ms late", {0.01, 1.0, 20, true, 0, false, 0, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_TRUE(observed.monotonic);
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_NEAR(static_cast<double>(observed.silenceFrames),
                static_cast<double>(c.source.lostFrames), 6 * 48)
        << "the silence is what was lost, within the figures' scatter";
    EXPECT_LE(observed.worstOverlapMs, 0.001) << "nothing is taken back";
    EXPECT_LE(std::fabs(observed.errorAtEndMs), 6.0) << "and the count is on the source's time";
  }
}

TEST(SampleClock, LostAudioMovesTheCountForward) {
  struct Case {
    const char* name;
    Source source;
    bool atOnce;  // every block after the gap on time, the first one included
  };
  const Case cases[] = {
      {"an overflow the server reports", {0.01, 1.0, 20, true, 24'000, true}, true},
      {"300 ms lost without notice, in 0.5 s bursts", {0.5, 1.0, 20, true, 14'400, false}, false},
      // A player stopped (SIGSTOP) and continued: the stream delivers nothing meanwhile.
      {"a stream standing still for 3 s, 10 ms fragments",
       {0.01, 1.0, 20, true, 144'000, false},
       true},
      {"a stream standing still for 3 s, 0.5 s bursts", {0.5, 1.0, 20, true, 144'000, false}, true},
      {"a stream standing still for 3 s, ages worked out from what is queued",
       {0.01, 1.0, 20, false, 144'000, false},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_TRUE(observed.monotonic);
    EXPECT_EQ(observed.reanchors, 1) << "the count restarts once, at the gap";
    EXPECT_LE(std::fabs(observed.errorAtEndMs), 6.0) << "and is back on the source's time";
    if (c.atOnce) {
      EXPECT_LE(observed.worstErrorAfterLossMs, 6.0)
          << "every block after the gap, the first one included, at the source's time";
    }
  }
}

}  // namespace
}  // namespace tev::audio
