#include "platform/audio/sample_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tev::audio {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 1'000'000 * kMs;
// How far the stamps move against the count at one 10 ms block at most, in nanoseconds.
constexpr double kSlewOfABlock = SampleClock::kMaxSlew * 10 * kMs;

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
  // The server's figures alone are off, its deliveries on time: from `figuresOffFrom` (seconds
  // of the source) for `figuresOffSeconds` the ages it gives are `figuresLateMs` too young (the
  // audio seems captured later than it was; too old when negative); with `figuresRamp`, off by
  // that much only at the end of the stretch, growing to it from 0.
  int64_t figuresLateMs = 0;
  double figuresOffFrom = 0;
  double figuresOffSeconds = 0;
  bool figuresRamp = false;
  // After the lost frames the server's figures first say the audio after the gap is as old as
  // the gap (it was only late), and come to the truth over this many seconds, as a busy
  // PipeWire's do after it stalled.
  double figuresLagLossSeconds = 0;
  // How long after a burst's last frame was captured the server hands the burst over.
  int64_t handOverMs = 3;
  // The first block's figure is stale by this much: the audio seems that much older.
  int64_t firstFigureStaleMs = 0;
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
  // Where silence was placed, against where the lost frames were missing (their capture
  // time), in milliseconds; the earliest and the latest placement.
  double firstSilenceAfterLossMs = std::numeric_limits<double>::infinity();
  double lastSilenceAfterLossMs = -std::numeric_limits<double>::infinity();
};

Observed run(const Source& source) {
  constexpr double kRate = 48'000;
  constexpr int64_t kFragment = 480;
  SampleClock clock(kRate);
  Observed observed;
  const double frameNanos = 1e9 / (kRate * source.clockRatio);  // host nanos per source frame
  const auto hostAt = [&](int64_t sourceFrame) {
    return kStart +
           static_cast<int64_t>(std::llround(static_cast<double>(sourceFrame) * frameNanos));
  };
  const auto total = static_cast<int64_t>(source.seconds * kRate * source.clockRatio);
  const auto burst = std::max<int64_t>(kFragment, std::llround(source.burstSeconds * kRate));
  int64_t previousStart = -1;
  int64_t previousEnd = -1;
  int64_t frame = 0;  // the source's frame count, lost frames included
  bool lost = false;
  int64_t lossAt = 0;  // host time at which the lost frames were missing
  auto nextLoss = static_cast<int64_t>(kRate);
  while (frame < total) {
    if (!lost && source.lostFrames > 0 && frame >= total / 2) {
      lost = true;
      lossAt = hostAt(frame);
      frame += source.lostFrames;
      if (source.overflowReported) clock.requestReanchor();
    }
    if (source.lostEachSecond > 0 && frame >= nextLoss) {
      frame += source.lostEachSecond;
      nextLoss += static_cast<int64_t>(kRate);
    }
    const int64_t burstFrames = std::min(burst, total - frame);
    // Handed over soon after the burst's last frame was captured, a little sooner or later.
    const int64_t jitter = (frame / burst) % 3 * kMs;
    const int64_t delivered = hostAt(frame + burstFrames) + source.handOverMs * kMs + jitter;
    for (int64_t done = 0; done < burstFrames; done += kFragment) {
      const int64_t n = std::min(kFragment, burstFrames - done);
      const int64_t captured = hostAt(frame + done);
      const int64_t queuedAfter = burstFrames - done - n;
      // The server's figure is off by up to 2 ms either way.
      const int64_t misjudged = ((frame + done) / kFragment % 5 - 2) * kMs;
      int64_t figureError = 0;  // how much too old the figure says the audio is
      const double at = static_cast<double>(frame + done) / (kRate * source.clockRatio);
      if (source.figuresLateMs != 0 && at >= source.figuresOffFrom &&
          at < source.figuresOffFrom + source.figuresOffSeconds) {
        const double share =
            source.figuresRamp ? (at - source.figuresOffFrom) / source.figuresOffSeconds : 1.0;
        figureError -= std::llround(share * static_cast<double>(source.figuresLateMs * kMs));
      }
      if (lost && source.figuresLagLossSeconds > 0) {
        const double since = static_cast<double>(captured - lossAt) / 1e9;
        const double share = std::max(0.0, 1.0 - since / source.figuresLagLossSeconds);
        figureError += std::llround(share * static_cast<double>(source.lostFrames) * 1e9 / kRate);
      }
      // Late deliveries: handed over later than the age says.
      const int64_t lateFrom = total / 2 + source.lostFrames;
      const int64_t late = frame + done >= lateFrom && frame + done < lateFrom + 21'600
                               ? source.lateAfterLossMs * kMs
                               : 0;
      if (frame + done == 0) figureError += source.firstFigureStaleMs * kMs;
      const uint64_t age = source.serverReportsAge
                               ? static_cast<uint64_t>(std::max<int64_t>(
                                     0, delivered - captured + misjudged + figureError))
                               : clock.ageOfQueued(n, queuedAfter);
      const SampleClock::Placement placed =
          clock.stamp(n, static_cast<uint64_t>(delivered + late), age, queuedAfter);
      const auto start = static_cast<int64_t>(placed.hostNanos);
      if (placed.silenceFrames > 0) {
        observed.silenceFrames += placed.silenceFrames;
        // Stretched towards a slow source, a block starts after the previous one ended by up to
        // the slew of a block.
        EXPECT_NEAR(static_cast<double>(placed.silenceHostNanos), static_cast<double>(previousEnd),
                    kSlewOfABlock)
            << "the silence starts where the audio before it ended";
        previousEnd = static_cast<int64_t>(placed.silenceHostNanos) +
                      std::llround(static_cast<double>(placed.silenceFrames) * 1e9 / kRate);
        if (lost) {
          const double after = static_cast<double>(captured - lossAt) / 1e6;
          observed.firstSilenceAfterLossMs = std::min(observed.firstSilenceAfterLossMs, after);
          observed.lastSilenceAfterLossMs = std::max(observed.lastSilenceAfterLossMs, after);
        }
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
  // A clock that keeps the host's pace never shifts a block; one that runs fast or slow is
  // followed within the clock's 20 ms, the stamps slewed by at most 0.5 % of a block at a time:
  // back for a fast one (a block starts that much before the previous one ended), forward for a
  // slow one.
  const Case cases[] = {
      {"steady 10 ms fragments", {0.01, 1.0, 60, true}, 6, 0},
      {"bursts of 0.5 s", {0.5, 1.0, 60, true}, 6, 0},
      {"bursts of 2 s", {2.0, 1.0, 60, true}, 6, 0},
      {"bursts of 2 s, ages worked out from what is queued", {2.0, 1.0, 60, false}, 6, 0},
      {"a source clock 0.1 % fast for 10 minutes", {0.5, 1.001, 600, true}, 20, 0.06},
      {"a source clock 0.1 % slow for 10 minutes", {0.5, 0.999, 600, true}, 20, 0},
      {"2 s bursts from a clock 0.1 % fast for 10 minutes", {2.0, 1.001, 600, false}, 20, 0.06},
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
    EXPECT_LE(observed.worstGapMs, kSlewOfABlock / 1e6) << "the audio and its silence leave no gap";
    // A clock as slow as a device's can be accounts for part of it, which is followed by
    // stretching; the rest is silence, and never more than went missing.
    const double lost =
        static_cast<double>(c.source.lostEachSecond) * static_cast<double>(c.source.seconds - 1);
    const double followed = (SampleClock::kMaxClockRate * c.source.seconds +
                             static_cast<double>(SampleClock::kDeadbandNanos) / 1e9) *
                            48'000;
    EXPECT_LE(static_cast<double>(observed.silenceFrames), lost + 6 * 48);
    EXPECT_GE(static_cast<double>(observed.silenceFrames), lost - followed)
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

// A server slow to send a new stream fresh timing extrapolates old timing for its first audio,
// which then seems older than it is. The figures of the stream's first second set the count
// right, once.
TEST(SampleClock, AStaleFirstFigureIsSetRightWithinTheFirstSecond) {
  for (const int64_t staleMs : {30, 800}) {
    SCOPED_TRACE(staleMs);
    Source source{0.01, 1.0, 20, true};
    source.firstFigureStaleMs = staleMs;
    const Observed observed = run(source);
    EXPECT_EQ(observed.reanchors, 1);
    EXPECT_EQ(observed.silenceFrames, 0);
    EXPECT_LE(std::fabs(observed.errorAtEndMs), 6.0);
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

// Real device clocks run off the host's by tens to hundreds of parts per million, for the whole
// of a meeting. A source that runs slow is as whole as one that runs fast: the stamps are
// stretched to its pace, and not a frame of silence goes into the person's voice.
TEST(SampleClock, ASlowDeviceClockIsFollowedWithoutSilence) {
  struct Case {
    const char* name;
    Source source;
  };
  const Case cases[] = {
      {"50 ppm slow for two hours, 10 ms fragments", {0.01, 0.99995, 7200, true}},
      {"0.1 % slow for 20 minutes, 10 ms fragments", {0.01, 0.999, 1200, true}},
      {"0.1 % slow for 20 minutes, 0.5 s bursts", {0.5, 0.999, 1200, true}},
      {"0.1 % slow for 20 minutes, ages worked out from what is queued",
       {0.01, 0.999, 1200, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_EQ(observed.silenceFrames, 0) << "no silence in the person's voice";
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_TRUE(observed.monotonic);
    EXPECT_LE(observed.worstOverlapMs, 0.001) << "nothing is taken back";
    EXPECT_LE(observed.worstGapMs, kSlewOfABlock / 1e6)
        << "stretched by a hair per block, never a hole";
    EXPECT_LE(observed.worstErrorMs, 20.0) << "every block within the clock's 20 ms";
  }
}

// A busy server's figures wander off by tens of milliseconds for seconds and come back, while
// its audio arrives on time: none of it is loss or drift, so nothing is placed and nothing is
// slewed back over the speech.
TEST(SampleClock, FiguresThatWanderAndComeBackMoveNothing) {
  struct Case {
    const char* name;
    Source source;
  };
  auto wandering = [](int64_t lateMs, double seconds, bool ramp) {
    Source source{0.01, 1.0, 30, true};
    // A server that holds 80 ms of the source: its figures can be too young by that much.
    source.handOverMs = 80;
    source.figuresLateMs = lateMs;
    source.figuresOffFrom = 10;
    source.figuresOffSeconds = seconds;
    source.figuresRamp = ramp;
    return source;
  };
  const Case cases[] = {
      {"40 ms too young for 3 s", wandering(40, 3, false)},
      {"60 ms too young for 6 s", wandering(60, 6, false)},
      {"60 ms too old for 4 s", wandering(-60, 4, false)},
      {"a sawtooth growing to 70 ms too young over 4 s, then back at once", wandering(70, 4, true)},
      {"a sawtooth growing to 200 ms too old over 5 s, then back at once",
       wandering(-200, 5, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_EQ(observed.silenceFrames, 0) << "nothing placed";
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_LE(observed.worstOverlapMs, 0.001) << "nothing slewed back";
    EXPECT_LE(observed.worstErrorMs, 6.0) << "every block at its own time";
  }
}

// Audio that went missing at once is silence where it went missing, and no more than went
// missing: also when the server's figures first call the audio after the gap late rather than
// fresh, and when the source's clock runs slow as well.
TEST(SampleClock, AStepLossIsPlacedWhereItWentMissing) {
  struct Case {
    const char* name;
    Source source;
  };
  auto losing = [](int64_t frames, double clockRatio, double figuresLag) {
    Source source{0.01, clockRatio, 40, true, frames};
    source.figuresLagLossSeconds = figuresLag;
    return source;
  };
  const Case cases[] = {
      {"40 ms lost", losing(1'920, 1.0, 0)},
      {"90 ms lost, the figures catching up over 5 s", losing(4'320, 1.0, 5)},
      {"60 ms lost from a clock 0.1 % slow", losing(2'880, 0.999, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_NEAR(static_cast<double>(observed.silenceFrames),
                static_cast<double>(c.source.lostFrames), 6 * 48)
        << "what went missing is silence, no more and no less";
    EXPECT_GE(observed.firstSilenceAfterLossMs, 0.0);
    // A window closes at the first delivery after its quarter second: the one the audio went
    // missing in, the one that sees the count behind and the one that confirms it.
    EXPECT_LE(observed.lastSilenceAfterLossMs, 900.0)
        << "placed within three windows of where it went missing";
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_LE(observed.worstOverlapMs, 0.001);
    EXPECT_LE(std::fabs(observed.errorAtEndMs), 6.0) << "and the count is on the source's time";
  }
}

}  // namespace
}  // namespace tev::audio
