#include "platform/audio/sample_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tev::audio {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 1'000'000 * kMs;
// A track writer's hold: the clock decides each delivery half a second before it runs out.
constexpr int64_t kHoldNanos = 4'000 * kMs;
constexpr double kDecidedWithinMs = 3'500;
// How far the stamps move against the count at one 10 ms block at most, in nanoseconds.
constexpr double kSlewOfABlock = SampleClock::kMaxSlew * 10 * kMs;

TEST(SampleClock, AnchorsAtTheReportedAgeAndCountsOn) {
  // 1,000 frames per second makes a frame one millisecond.
  struct Delivery {
    int64_t frames;
    int64_t atNanos;
    int64_t ageNanos;
    bool suspendBefore;  // the server suspended the stream and threw its audio away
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
      {"a suspend re-anchors at the next block, forward over the lost audio",
       {{10, kStart + 10 * kMs, 10 * kMs, false}, {10, kStart + 500 * kMs, 10 * kMs, true}},
       {kStart, kStart + 490 * kMs},
       1},
      {"a suspend that lost less than a tenth of a second leaves silence, not a jump",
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
      if (d.suspendBefore) clock.requestReanchor();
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
  int64_t lostFrames = 0;      // frames lost without notice half-way through
  bool suspended = false;      // the server reports the loss as a suspend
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
  // The server stands still for `stallSeconds` from `stallFrom` (seconds of the source) and
  // delivers nothing meanwhile; the device keeps the first `keptSeconds` of it, which come at
  // once when the server goes on, and loses the rest (a device's buffer overruns). For
  // `staleAfterStallSeconds` after it, the server's figures call its audio `staleAfterStallMs`
  // older than it is.
  double stallFrom = 0;
  double stallSeconds = 0;
  double keptSeconds = 0;
  int64_t staleAfterStallMs = 0;
  double staleAfterStallSeconds = 0;
  // What the device kept comes in pieces `keptSpacingMs` apart instead of at once, each read
  // before the next comes (nothing queued behind it), as a server catching up renders it; after
  // the second piece and every 40th one the machine holds the next back `keptHiccupMs`.
  double keptSpacingMs = 0;
  int64_t keptHiccupMs = 0;
};

struct Observed {
  double worstErrorMs = 0;    // stamp against the true capture time of a block's first frame
  double worstOverlapMs = 0;  // how far a block starts before the previous one ended
  bool monotonic = true;      // every block starts after the previous one began
  int64_t reanchors = 0;
  double errorAtEndMs = 0;
  double worstErrorAfterLossMs = 0;  // over every block after the lost frames
  double worstGapMs = 0;      // how far a block starts after the previous one and its silence ended
  int64_t silenceFrames = 0;  // placed before blocks for audio that went missing
  // Where silence was placed, against the capture time of the first frame after the lost ones,
  // in milliseconds; the earliest and the latest placement.
  double firstSilenceAfterLossMs = std::numeric_limits<double>::infinity();
  double lastSilenceAfterLossMs = -std::numeric_limits<double>::infinity();
  // How long after the block it goes before was delivered silence was placed, at the longest: a
  // receiver must hold its input back that long.
  double latestPlacementMs = 0;
  // The stamps and true capture times of the blocks a device kept through a stall that lost
  // the rest, against their capture, at the most.
  double worstKeptErrorMs = 0;
};

// Runs a source through a clock and lays its blocks out as a receiver that holds them back
// (as the track writer does) ends up with: silence the clock places goes before the block it
// names, and that block and every later one move later by as much.
Observed run(const Source& source) {
  constexpr double kRate = 48'000;
  constexpr int64_t kFragment = 480;
  SampleClock clock(kRate, kHoldNanos);
  Observed observed;
  const double frameNanos = 1e9 / (kRate * source.clockRatio);  // host nanos per source frame
  const auto hostAt = [&](int64_t sourceFrame) {
    return kStart +
           static_cast<int64_t>(std::llround(static_cast<double>(sourceFrame) * frameNanos));
  };
  const auto frameAt = [&](int64_t host) {
    // The first frame at or after `host`; a hair past a frame's time (a rounding) is that frame.
    return static_cast<int64_t>(std::ceil(static_cast<double>(host - kStart) / frameNanos - 1e-6));
  };
  const auto framesNanos = [&](int64_t frames) {
    return std::llround(static_cast<double>(frames) * 1e9 / kRate);
  };
  struct Block {
    int64_t start;
    int64_t frames;
    int64_t captured;
    int64_t silenceBefore = 0;
    bool kept = false;  // kept by the device through a stall that lost audio after it
    int64_t delivered = 0;
  };
  std::vector<Block> blocks;
  int64_t pendingSilence = 0;  // goes before the next block
  const auto total = static_cast<int64_t>(source.seconds * kRate * source.clockRatio);
  const auto burst = std::max<int64_t>(kFragment, std::llround(source.burstSeconds * kRate));
  int64_t frame = 0;  // the source's frame count, lost frames included
  bool lost = false;
  int64_t lossAt = 0;     // host time at which the lost frames were missing
  int64_t resumedAt = 0;  // capture time of the first frame after them
  int64_t stallEnd = -1;
  int64_t lostAtStall = 0;
  int64_t lastDelivered = 0;  // nothing is delivered before what came before it
  auto nextLoss = static_cast<int64_t>(kRate);

  // Silence the clock decided goes before the block it names, as a receiver that holds blocks
  // back places it.
  const auto applySilences = [&](int64_t now, int64_t captured) {
    for (int s = 0; s < clock.silences(); ++s) {
      const SampleClock::Silence& silence = clock.silence(s);
      const auto at = static_cast<int64_t>(silence.beforeNanos);
      const int64_t shift = framesNanos(silence.frames);
      size_t first = blocks.size();
      while (first > 0 && blocks[first - 1].start >= at - 1000) --first;
      for (size_t i = first; i < blocks.size(); ++i) blocks[i].start += shift;
      if (!silence.atStart) {
        observed.silenceFrames += silence.frames;
        if (first < blocks.size()) {
          blocks[first].silenceBefore += silence.frames;
        } else {
          pendingSilence += silence.frames;
        }
        const int64_t before = first < blocks.size() ? blocks[first].captured : captured;
        const int64_t came = first < blocks.size() ? blocks[first].delivered : now;
        observed.latestPlacementMs =
            std::max(observed.latestPlacementMs, static_cast<double>(now - came) / 1e6);
        if (lost) {
          const double after = static_cast<double>(before - resumedAt) / 1e6;
          observed.firstSilenceAfterLossMs = std::min(observed.firstSilenceAfterLossMs, after);
          observed.lastSilenceAfterLossMs = std::max(observed.lastSilenceAfterLossMs, after);
        }
      }
    }
  };

  const auto deliver = [&](int64_t from, int64_t n, int64_t delivered, int64_t queuedAfter,
                           bool kept) {
    const int64_t captured = hostAt(from);
    // The server's figure is off by up to 2 ms either way.
    const int64_t misjudged = (from / kFragment % 5 - 2) * kMs;
    int64_t figureError = 0;  // how much too old the figure says the audio is
    const double at = static_cast<double>(from) / (kRate * source.clockRatio);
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
    if (stallEnd >= 0 && delivered < stallEnd + std::llround(source.staleAfterStallSeconds * 1e9)) {
      figureError += source.staleAfterStallMs * kMs;
    }
    // Late deliveries: handed over later than the age says.
    const int64_t lateFrom = total / 2 + source.lostFrames;
    const int64_t late =
        from >= lateFrom && from < lateFrom + 21'600 ? source.lateAfterLossMs * kMs : 0;
    if (from == 0) figureError += source.firstFigureStaleMs * kMs;
    const uint64_t age = source.serverReportsAge
                             ? static_cast<uint64_t>(std::max<int64_t>(
                                   0, delivered - captured + misjudged + figureError))
                             : clock.ageOfQueued(n, queuedAfter);
    const int64_t now = std::max(delivered + late, lastDelivered);
    lastDelivered = now;
    const SampleClock::Placement placed =
        clock.stamp(n, static_cast<uint64_t>(now), age, queuedAfter);
    applySilences(now, captured);
    blocks.push_back({static_cast<int64_t>(placed.hostNanos), n, captured,
                      std::exchange(pendingSilence, 0), kept, now});
  };

  while (frame < total) {
    if (!lost && source.lostFrames > 0 && frame >= total / 2) {
      lost = true;
      lossAt = hostAt(frame);
      frame += source.lostFrames;
      resumedAt = hostAt(frame);
      if (source.suspended) clock.requestReanchor();
    }
    if (source.lostEachSecond > 0 && frame >= nextLoss) {
      frame += source.lostEachSecond;
      nextLoss += static_cast<int64_t>(kRate);
    }
    const int64_t stallStart = kStart + std::llround(source.stallFrom * 1e9);
    if (source.stallSeconds > 0 && stallEnd < 0 && hostAt(frame + burst) >= stallStart) {
      // The server stands still: what the device kept comes at once when it goes on.
      stallEnd = stallStart + std::llround(source.stallSeconds * 1e9);
      const int64_t keptUntil =
          std::min(frameAt(stallStart + std::llround(source.keptSeconds * 1e9)), frameAt(stallEnd));
      const int64_t keptFrames = keptUntil - frame;
      const bool losing = keptUntil < frameAt(stallEnd);
      int64_t handedOver = stallEnd + source.handOverMs * kMs;
      for (int64_t done = 0, piece = 0; done < keptFrames; done += kFragment, ++piece) {
        const int64_t n = std::min(kFragment, keptFrames - done);
        const bool inPieces = source.keptSpacingMs > 0;
        deliver(frame + done, n, handedOver, inPieces ? 0 : keptFrames - done - n, losing);
        if (inPieces) {
          handedOver += std::llround(source.keptSpacingMs * kMs);
          if (piece % 40 == 1) handedOver += source.keptHiccupMs * kMs;
        }
      }
      frame = keptUntil;
      if (losing) {
        lost = true;
        lossAt = hostAt(frame);
        lostAtStall = frameAt(stallEnd) - frame;
        frame = frameAt(stallEnd);
        resumedAt = hostAt(frame);
      }
      continue;
    }
    const int64_t burstFrames = std::min(burst, total - frame);
    // Handed over soon after the burst's last frame was captured, a little sooner or later.
    const int64_t jitter = (frame / burst) % 3 * kMs;
    const int64_t delivered = hostAt(frame + burstFrames) + source.handOverMs * kMs + jitter;
    for (int64_t done = 0; done < burstFrames; done += kFragment) {
      const int64_t n = std::min(kFragment, burstFrames - done);
      deliver(frame + done, n, delivered, burstFrames - done - n, false);
    }
    frame += burstFrames;
  }
  static_cast<void>(lostAtStall);
  clock.finish();
  applySilences(lastDelivered, hostAt(frame));

  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    // Time since the anchor's reference is what a listener hears: judge it after the first
    // second, once the start settled on the first second's figures.
    const double errorMs = static_cast<double>(block.start - block.captured) / 1e6;
    if (block.kept) {
      observed.worstKeptErrorMs = std::max(observed.worstKeptErrorMs, std::fabs(errorMs));
    } else if (block.captured - kStart > 1'000'000'000) {
      observed.worstErrorMs = std::max(observed.worstErrorMs, std::fabs(errorMs));
    }
    observed.errorAtEndMs = errorMs;
    if (lost && block.captured >= lossAt && !block.kept) {
      observed.worstErrorAfterLossMs = std::max(observed.worstErrorAfterLossMs, std::fabs(errorMs));
    }
    if (i > 0) {
      const Block& previous = blocks[i - 1];
      observed.monotonic = observed.monotonic && block.start > previous.start;
      // Stretched towards a slow source, a block starts after the previous one ended by up to
      // the slew of a block.
      const int64_t expected =
          previous.start + framesNanos(previous.frames) + framesNanos(block.silenceBefore);
      observed.worstGapMs =
          std::max(observed.worstGapMs, static_cast<double>(block.start - expected) / 1e6);
      observed.worstOverlapMs =
          std::max(observed.worstOverlapMs, static_cast<double>(expected - block.start) / 1e6);
    }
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
// which then seems older than it is. What most figures of the stream's first second say moves
// the start later, before anything of it was written: no silence, no restart.
TEST(SampleClock, AStaleFirstFigureIsSetRightWithinTheFirstSecond) {
  for (const int64_t staleMs : {30, 800}) {
    SCOPED_TRACE(staleMs);
    Source source{0.01, 1.0, 20, true};
    source.firstFigureStaleMs = staleMs;
    const Observed observed = run(source);
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_EQ(observed.silenceFrames, 0);
    EXPECT_LE(observed.worstErrorMs, 6.0);
    EXPECT_LE(observed.worstOverlapMs, 0.001);
  }
}

// Audio lost at once, or a stream that stood still, is silence where it went missing, and what
// follows lands at its own time; only a suspend (the server says it threw the audio away)
// restarts the count.
TEST(SampleClock, LostAudioIsSilenceWhereItWentMissing) {
  struct Case {
    const char* name;
    Source source;
    // A source that delivers in bursts is judged over windows of seconds, over which a device
    // clock could drift by as much: that share is followed by slewing instead of silence.
    double followedMs = 0;
  };
  const double twoLongWindowsMs = SampleClock::kMaxClockRate * 2 * SampleClock::kWindowNanos / 1e6;
  const Case cases[] = {
      {"a suspend the server reports", {0.01, 1.0, 20, true, 24'000, true}},
      {"300 ms lost without notice, in 0.5 s bursts",
       {0.5, 1.0, 20, true, 14'400, false},
       twoLongWindowsMs},
      // A player stopped (SIGSTOP) and continued: the stream delivers nothing meanwhile.
      {"a stream standing still for 3 s, 10 ms fragments", {0.01, 1.0, 20, true, 144'000, false}},
      {"a stream standing still for 3 s, 0.5 s bursts",
       {0.5, 1.0, 20, true, 144'000, false},
       twoLongWindowsMs},
      {"a stream standing still for 3 s, ages worked out from what is queued",
       {0.01, 1.0, 20, false, 144'000, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_TRUE(observed.monotonic);
    EXPECT_EQ(observed.reanchors, c.source.suspended ? 1 : 0);
    if (!c.source.suspended) {
      EXPECT_LE(static_cast<double>(observed.silenceFrames),
                static_cast<double>(c.source.lostFrames) + 6 * 48);
      EXPECT_GE(static_cast<double>(observed.silenceFrames),
                static_cast<double>(c.source.lostFrames) - (6 + c.followedMs) * 48);
    }
    EXPECT_LE(observed.worstErrorAfterLossMs, 6.0 + c.followedMs)
        << "every block after the gap, the first one included, at the source's time";
    EXPECT_LE(std::fabs(observed.errorAtEndMs), 6.0) << "and back on it";
    EXPECT_LE(observed.worstOverlapMs, 0.001);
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
    // Confirmed by the windows up to three quarters of a second later, and placed with hindsight
    // before the first block after the loss, within one delivery's scatter.
    EXPECT_GE(observed.firstSilenceAfterLossMs, -10.0);
    EXPECT_LE(observed.lastSilenceAfterLossMs, 10.0) << "placed where it went missing";
    EXPECT_LE(observed.latestPlacementMs, kDecidedWithinMs + 20) << "within a writer's hold";
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_LE(observed.worstOverlapMs, 0.001);
    EXPECT_LE(std::fabs(observed.errorAtEndMs), 6.0) << "and the count is on the source's time";
  }
}

// A server that stands still (a busy machine, the CPU taken by a video call) delivers nothing
// meanwhile; a device that makes audio at its own pace keeps what its buffer holds and loses the
// rest. What it kept comes late, which is not loss; what it lost is silence where it went
// missing, and everything after is at its own time: also when the stall comes in the stream's
// first second, before its level is known, and when the server's figures call the audio after
// it seconds old.
TEST(SampleClock, AStallLosesOnlyWhatTheDeviceLost) {
  struct Case {
    const char* name;
    Source source;
    double lostSeconds;
  };
  const auto stalling = [](double from, double seconds, double kept) {
    Source source{0.01, 1.0, 20, true};
    source.stallFrom = from;
    source.stallSeconds = seconds;
    source.keptSeconds = kept;
    return source;
  };
  Source stale = stalling(10, 1.5, 0);
  stale.staleAfterStallMs = 2'000;
  stale.staleAfterStallSeconds = 3;
  Source caughtUp = stalling(10, 3.0, 3.0);
  caughtUp.keptSpacingMs = 0.3;
  caughtUp.keptHiccupMs = 15;
  Source keptInPieces = stalling(10, 1.5, 0.7);
  keptInPieces.keptSpacingMs = 0.1;
  Source disturbedAndStale = stalling(0.1, 1.4, 0.64);
  disturbedAndStale.firstFigureStaleMs = 300;
  disturbedAndStale.staleAfterStallMs = 1'500;
  disturbedAndStale.staleAfterStallSeconds = 2;
  const Case cases[] = {
      {"deliveries late for 0.5 s, nothing lost", stalling(10, 0.5, 0.5), 0},
      {"deliveries late for 1.5 s, nothing lost", stalling(10, 1.5, 1.5), 0},
      {"deliveries late for 3 s, caught up in quick pieces with hiccups", caughtUp, 0},
      {"a 1.5 s stall the device kept 0.7 s of, handed over in quick pieces", keptInPieces, 0.8},
      {"a 1.5 s stall that lost it all", stalling(10, 1.5, 0), 1.5},
      {"a 2.5 s stall that lost it all", stalling(10, 2.5, 0), 2.5},
      {"a 1.5 s stall the device kept 0.7 s of", stalling(10, 1.5, 0.7), 0.8},
      {"a 1.5 s stall, the figures then 2 s stale for 3 s", stale, 1.5},
      {"a 1.4 s stall in the first second the device kept 0.64 s of", stalling(0.1, 1.4, 0.64),
       0.76},
      {"a 1.4 s stall in the first second, a stale first figure, stale figures after",
       disturbedAndStale, 0.76},
      {"a 1.4 s stall in the first second that lost it all", stalling(0.3, 1.4, 0), 1.4},
      {"deliveries late for 1.4 s in the first second, nothing lost", stalling(0.1, 1.4, 1.4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed observed = run(c.source);
    EXPECT_TRUE(observed.monotonic);
    EXPECT_EQ(observed.reanchors, 0);
    EXPECT_NEAR(static_cast<double>(observed.silenceFrames), c.lostSeconds * 48'000, 6 * 48)
        << "what went missing is silence, no more and no less";
    EXPECT_LE(observed.worstOverlapMs, 0.001) << "nothing is taken back";
    EXPECT_LE(observed.worstGapMs, kSlewOfABlock / 1e6);
    EXPECT_LE(observed.worstErrorMs, 6.0) << "every block at its own time";
    // What the device kept through the stall sits before what it lost: the silence goes after
    // what the server handed over at once when it went on. Less than 100 ms of it (here the one
    // delivery that was on its way) cannot be told from fresh audio and goes after the silence.
    EXPECT_LE(observed.worstKeptErrorMs,
              c.source.keptSeconds >= 0.1 ? 6.0 : 1000 * c.lostSeconds + 6.0);
    if (c.lostSeconds > 0) {
      EXPECT_LE(observed.latestPlacementMs, kDecidedWithinMs + 20) << "within a writer's hold";
    }
  }
}

}  // namespace
}  // namespace tev::audio
