#include "audio/core/input_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "audio/core/host_time.h"
#include "audio/core/track_recorder.h"

namespace TevAudio {
namespace {

// 1 kHz keeps frame numbers readable: frame n of the line lies n ms after the anchor.
constexpr double kRate = 1000;
constexpr double kAnchor = 100.0;

struct Block {
  int input;
  double at;  // capture time of the first frame, seconds after the anchor
  int frames;
  float value;
};

class Mixed {
 public:
  InputMixer::Emit emit() {
    return [this](const float* samples, int64_t count, double host) {
      // What is handed over continues what was handed over before.
      EXPECT_NEAR(host, kAnchor + static_cast<double>(frames.size()) / kRate, 1e-9);
      frames.insert(frames.end(), samples, samples + count);
    };
  }
  std::vector<float> frames;
};

void write(CaptureRing& ring, const Block& block) {
  const std::vector<float> samples(static_cast<size_t>(block.frames), block.value);
  ring.writeInterleaved(
      samples.data(), 1, block.frames,
      static_cast<uint64_t>(std::llround((kAnchor + block.at) * hostTicksPerSecond())));
}

// Every input's blocks land at their capture times, however they were delivered, and what
// overlaps is summed.
TEST(InputMixer, BlocksLandAtTheirCaptureTimesAndOverlapsAdd) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<std::pair<int, float>> expected;  // (frames, value) runs from the anchor
  };
  const Case cases[] = {
      {"one input, two contiguous blocks",
       {{0, 0.2, 100, 0.25f}, {0, 0.3, 100, 0.25f}},
       {{200, 0}, {200, 0.25f}}},
      {"two inputs at once",
       {{0, 0.2, 300, 0.25f}, {1, 0.3, 300, 0.5f}},
       {{200, 0}, {100, 0.25f}, {200, 0.75f}, {100, 0.5f}}},
      // The second input's blocks are read after all of the first's: still at their own times.
      {"one input inside another",
       {{0, 0.0, 500, 0.25f}, {1, 0.1, 100, 0.5f}, {1, 0.2, 100, 0.5f}},
       {{100, 0.25f}, {200, 0.75f}, {200, 0.25f}}},
      // A block whose time jumps (lost audio) goes where it was captured; the hole is silence.
      {"a jump in one input",
       {{0, 0.0, 100, 0.25f}, {0, 0.3, 100, 0.25f}},
       {{100, 0.25f}, {200, 0}, {100, 0.25f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputMixer mixer(nullptr, kRate, kAnchor);
    const auto first = mixer.addInput(kAnchor);
    const auto second = mixer.addInput(kAnchor);
    Mixed mixed;
    for (const Block& block : c.blocks) write(block.input == 0 ? *first : *second, block);
    mixer.mix(kAnchor + 1.0, true, mixed.emit());
    std::vector<float> expected;
    for (const auto& [frames, value] : c.expected) expected.insert(expected.end(), frames, value);
    ASSERT_EQ(mixed.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_FLOAT_EQ(mixed.frames[i], expected[i]) << "frame " << i;
    }
    EXPECT_EQ(mixer.takeLate(), 0);
  }
}

// Frames are handed over only once no playing input still owes them: an input that has given
// less, or a new one that has given nothing yet (from a little before it was added), holds the
// line back; one quiet for longer than the wait does not, and with no input the line is silence
// up to a little before now.
TEST(InputMixer, HandsOverWhatNoPlayingInputStillOwes) {
  InputMixer mixer(nullptr, kRate, kAnchor);
  Mixed mixed;
  mixer.mix(kAnchor + 0.5, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 400u) << "silence up to now less the hold";

  const auto ahead = mixer.addInput(kAnchor + 0.5);
  write(*ahead, {0, 0.5, 400, 0.25f});
  const auto behind = mixer.addInput(kAnchor + 0.6);
  mixer.mix(kAnchor + 0.9, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 500u) << "the new input owes from a little before it was added";

  write(*behind, {1, 0.6, 100, 0.5f});
  mixer.mix(kAnchor + 1.0, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 700u) << "the lagging input owes from where it stopped";
  EXPECT_FLOAT_EQ(mixed.frames[650], 0.75f);

  // The lagging input goes quiet; after the wait it no longer holds back the other.
  write(*ahead, {0, 0.9, 2600, 0.25f});
  mixer.mix(kAnchor + 1.0 + InputMixer::kWaitSeconds - 0.01, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 700u);
  mixer.mix(kAnchor + 1.0 + InputMixer::kWaitSeconds, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 3500u);

  // Its audio for moments already handed over is dropped and counted, never moved.
  write(*behind, {1, 0.7, 50, 0.5f});
  mixer.mix(kAnchor + 3.6, false, mixed.emit());
  EXPECT_EQ(mixer.takeLate(), 50);
  EXPECT_FLOAT_EQ(mixed.frames[720], 0.25f);

  // A removed input is not waited for either; its last audio is still mixed.
  write(*behind, {1, 3.5, 100, 0.5f});
  mixer.removeInput(behind, kAnchor + 3.6, mixed.emit());
  mixer.removeInput(ahead, kAnchor + 3.6, mixed.emit());
  mixer.mix(kAnchor + 3.6, true, mixed.emit());
  ASSERT_EQ(mixed.frames.size(), 3600u);
  EXPECT_FLOAT_EQ(mixed.frames[3550], 0.5f);
}

// A device whose clock runs slow or fast against the host's: its capture's clock slews the
// stamps by a hair per block, and the mixer stretches or squeezes the audio to them, so the line
// holds the input's sound without a hole or a doubled moment, and its end stays at its stamp.
TEST(InputMixer, AnInputWhoseStampsSlewIsStretchedToThemWithoutHolesOrOverlaps) {
  constexpr double kRealRate = 48'000;
  constexpr int kBlock = 960;
  constexpr int kBlocks = 1'000;  // 20 s
  for (const double pace : {0.001, -0.001, 0.004}) {
    SCOPED_TRACE(pace);
    InputMixer mixer(nullptr, kRealRate, kAnchor);
    const auto input = mixer.addInput(kAnchor);
    std::vector<float> line;
    const auto emit = [&](const float* samples, int64_t count, double) {
      line.insert(line.end(), samples, samples + count);
    };
    const std::vector<float> block(kBlock, 0.25f);
    double at = 0.1;  // seconds after the anchor
    for (int i = 0; i < kBlocks; ++i) {
      input->writeInterleaved(
          block.data(), 1, kBlock,
          static_cast<uint64_t>(std::llround((kAnchor + at) * hostTicksPerSecond())));
      // The next block starts where this one ended, moved by the clock's slew.
      at += kBlock / kRealRate * (1 + pace);
      if (i % 50 == 49) mixer.mix(kAnchor + at, false, emit);
    }
    mixer.mix(kAnchor + at + 1, true, emit);
    const auto start = static_cast<size_t>(std::llround(0.1 * kRealRate));
    ASSERT_GT(line.size(), start);
    for (size_t i = 0; i < start; ++i) ASSERT_EQ(line[i], 0.0f) << i;
    for (size_t i = start; i < line.size(); ++i) ASSERT_NEAR(line[i], 0.25f, 1e-5) << i;
    // The last sample lies where its stamp says, within the stretch's least step.
    const double end = (at - 0.1) * kRealRate + static_cast<double>(start);
    EXPECT_NEAR(static_cast<double>(line.size()), end, 0.002 * kRealRate);
    EXPECT_EQ(mixer.takeLate(), 0);
  }
}

// The track's meter reads what the mix sounds like: two streams at one level read 3 dB above
// either, not the louder of the two.
TEST(InputMixer, TheMeterReadsTheLevelOfTheMix) {
  const auto meter = std::make_shared<LevelMeter>();
  InputMixer mixer(meter, kRate, kAnchor);
  const auto first = mixer.addInput(kAnchor);
  const auto second = mixer.addInput(kAnchor);
  write(*first, {0, 0.0, 100, 0.25f});
  write(*second, {1, 0.0, 100, 0.25f});
  const auto at = static_cast<uint64_t>(std::llround(kAnchor * hostTicksPerSecond()));
  EXPECT_NEAR(meter->read(at), 20 * std::log10(0.25) + 10 * std::log10(2.0), 0.01);
}

// A capture's clock may place silence before a block a while after storing it (it learns with
// hindsight that audio went missing there): the mixer leaves each input's newest audio in its
// ring until more came, so the silence lands where it belongs and the audio after it at its own
// time; an input that went quiet gives all it has once the hold has passed.
TEST(InputMixer, HeldBlocksTakeSilencePlacedBeforeThemLater) {
  InputMixer mixer(nullptr, kRate, kAnchor, 0.2);
  const auto input = mixer.addInput(kAnchor);
  Mixed mixed;
  write(*input, {0, 0.0, 100, 0.25f});
  write(*input, {0, 0.1, 100, 0.5f});
  write(*input, {0, 0.2, 100, 0.5f});
  mixer.mix(kAnchor + 0.3, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 100u) << "the newest 0.2 s stay held";
  // The server stalled before the second block: 50 ms of it never came.
  ASSERT_TRUE(input->placeSilence(
      static_cast<uint64_t>(std::llround((kAnchor + 0.1) * hostTicksPerSecond())), 50));
  write(*input, {0, 0.35, 100, 0.5f});
  mixer.mix(kAnchor + 0.45, false, mixed.emit());
  ASSERT_EQ(mixed.frames.size(), 250u);
  EXPECT_FLOAT_EQ(mixed.frames[120], 0.0f) << "the silence where the audio went missing";
  EXPECT_FLOAT_EQ(mixed.frames[160], 0.5f) << "the audio after it at its own time";
  // The input goes quiet: once the hold has passed on the mixer's clock, its last audio is
  // mixed too.
  mixer.mix(kAnchor + 0.64, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 250u);
  mixer.mix(kAnchor + 0.65, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 450u);
  EXPECT_EQ(mixer.takeLate(), 0);
}

namespace sweep {

// The sweep's rate: low, so thousands of seconds mix in seconds; 40 ms is 40 frames.
constexpr double kSweepRate = 1000;
// Each frame a player plays carries where it was heard: its line frame modulo kCycle, plus one.
// The foreground players (the one that stops and the one that starts or returns) use the low
// part of a sample, the steady player beside them the high part, so a sum tells both apart.
constexpr int64_t kCycle = 2048;
constexpr float kHigh = 4096;

float code(int64_t lineFrame) { return static_cast<float>(lineFrame % kCycle + 1); }

// How far a frame carrying `value`'s code lies from where its code says it was heard, in frames.
int64_t displacement(int64_t at, int64_t value) {
  int64_t off = (at - (value - 1)) % kCycle;
  if (off < 0) off += kCycle;
  return off >= kCycle / 2 ? off - kCycle : off;
}

// One playback stream's capture: it hears [from, to) of the line and hands it over in
// deliveries of `block` frames, each `lag` seconds after its last frame was heard (the first
// `firstLag` seconds late instead, as a capture that waits for its first timing is).
struct Player {
  std::vector<std::pair<double, double>> spans;  // heard, in seconds after the anchor
  bool high = false;
  double block = 0.02;
  double lag = 0.03;
  double firstLag = 0.03;
  // How much too early its capture's first figure put its audio: the capture's clock moves the
  // start later by as much a second after the first delivery, placing silence before it.
  double stale = 0;
  // When its capture opens, against when it first sounds: a little before (its stream appears
  // as it starts), or after, the first delivery then holding what was heard before.
  double opensAfter = -0.05;
};

struct Outcome {
  int64_t worst = 0;     // frames, largest displacement of any delivered frame
  int64_t lostLow = 0;   // delivered foreground frames missing from the line (or doubled)
  int64_t lostHigh = 0;  // the same for the steady player
  int64_t late = 0;      // what the mixer counted as late
  int64_t blurred = 0;   // frames that are no sum of whole frames (stretched or split)
};

// Plays `players` into a mixer (held as the system track holds) up to `end`, then ends
// the recording; answers what the line holds of what the captures delivered.
Outcome simulate(std::vector<Player>& players, double end) {
  InputMixer mixer(nullptr, kSweepRate, kAnchor, TrackRecorder::kMixHoldSeconds,
                   TrackRecorder::kMixSettleSeconds, TrackRecorder::kMixSilenceHoldSeconds);
  std::vector<float> line;
  const InputMixer::Emit emit = [&](const float* samples, int64_t count, double) {
    line.insert(line.end(), samples, samples + count);
  };
  struct Live {
    std::shared_ptr<CaptureRing> ring;
    size_t span = 0;
    double next = 0;  // heard time of the next frame to deliver
    bool delivered = false;
    bool gone = false;
    double shift = 0;  // of its stamps, seconds
    double firstAt = 0;
    uint64_t firstTicks = 0;
    bool settled = false;
  };
  std::vector<Live> live(players.size());
  int64_t deliveredLow = 0, deliveredHigh = 0;
  const auto frameOf = [](double at) { return std::llround(at * kSweepRate); };
  // 10 ms steps; the mixer runs every 100 ms, as the track writer's drain does.
  for (int step = 0; step * 0.01 < end - 1e-9; ++step) {
    const double now = step * 0.01;
    for (size_t p = 0; p < players.size(); ++p) {
      Player& player = players[p];
      Live& state = live[p];
      // A capture opens as its stream appears, a little before it sounds, and
      // closes a little after its stream ended.
      const double opens = player.spans.front().first + player.opensAfter;
      const double closes = player.spans.back().second + 0.05;
      if (!state.ring && !state.gone && now >= opens - 1e-9) {
        state.ring = mixer.addInput(kAnchor + now);
        state.next = player.spans.front().first;
        state.shift = -player.stale;
      }
      if (!state.ring) continue;
      if (player.stale > 0 && state.delivered && !state.settled && now >= state.firstAt + 1.0) {
        state.ring->placeSilence(state.firstTicks, frameOf(player.stale));
        state.shift = 0;
        state.settled = true;
      }
      while (state.span < player.spans.size()) {
        const auto [from, to] = player.spans[state.span];
        const double length = std::min(player.block, to - state.next);
        const double lag = state.delivered ? player.lag : player.firstLag;
        if (state.next + length + lag > now + 1e-9) break;
        const int64_t at = frameOf(state.next);
        const int64_t count = frameOf(state.next + length) - at;
        std::vector<float> samples(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
          samples[static_cast<size_t>(i)] = code(at + i) * (player.high ? kHigh : 1.0f);
        }
        const auto ticks = static_cast<uint64_t>(std::llround(
            (kAnchor + static_cast<double>(at) / kSweepRate + state.shift) * hostTicksPerSecond()));
        state.ring->writeInterleaved(samples.data(), 1, count, ticks);
        (player.high ? deliveredHigh : deliveredLow) += count;
        if (!state.delivered) {
          state.firstAt = now;
          state.firstTicks = ticks;
        }
        state.delivered = true;
        state.next += length;
        if (state.next >= to - 1e-9 && ++state.span < player.spans.size()) {
          state.next = player.spans[state.span].first;
        }
      }
      if (!state.gone && now >= closes - 1e-9) {
        mixer.removeInput(state.ring, kAnchor + now, emit);
        state.gone = true;
      }
    }
    if (step % 10 == 9) mixer.mix(kAnchor + now, false, emit);
  }
  // Stop, pause or a device change: the captures end, then the writer takes all.
  for (Live& state : live) {
    if (state.ring && !state.gone) mixer.removeInput(state.ring, kAnchor + end, emit);
  }
  mixer.mix(kAnchor + end, true, emit);
  Outcome outcome;
  int64_t foundLow = 0, foundHigh = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto value = static_cast<int64_t>(line[i]);
    if (static_cast<float>(value) != line[i]) ++outcome.blurred;
    const int64_t low = value % static_cast<int64_t>(kHigh);
    const int64_t high = value / static_cast<int64_t>(kHigh);
    const auto at = static_cast<int64_t>(i);
    if (low > 0) {
      ++foundLow;
      outcome.worst = std::max(outcome.worst, std::abs(displacement(at, low)));
    }
    if (high > 0) {
      ++foundHigh;
      outcome.worst = std::max(outcome.worst, std::abs(displacement(at, high)));
    }
  }
  outcome.lostLow = deliveredLow - foundLow;
  outcome.lostHigh = deliveredHigh - foundHigh;
  outcome.late = mixer.takeLate();
  return outcome;
}

}  // namespace sweep

// A player that starts, or a stream that plays again, after 0 to 10 s of nothing, alone or
// beside a steady player, with deliveries of several sizes and a late first delivery, and the
// recording stopped (or paused, or its device changed: each hands over all the inputs gave) after
// the player or while it plays: every frame a capture delivered is in the mixed line once,
// within 40 ms of where it was heard, so silence lies only where nothing played. Simulated time;
// the mixer judges by the times it is given, so a preempted machine changes nothing.
TEST(InputMixer, PlayersAfterQuietSpellsAreWholeWhereTheyWereHeard) {
  using namespace sweep;
  const double quiets[] = {0, 0.1, 0.3, 0.75, 1, 2.4, 2.6, 3, 5, 10};
  const double blocks[] = {0.01, 0.02, 0.1, 0.17};
  // The first delivery on time, late as a capture waiting for its first timing, or with a
  // first figure 0.2 s stale.
  const std::pair<double, double> firsts[] = {{0.03, 0}, {0.3, 0}, {0.03, 0.2}};
  const int64_t limit = std::llround(0.04 * kSweepRate);
  for (const bool returns : {false, true}) {
    for (const bool beside : {false, true}) {
      for (const double block : blocks) {
        for (const auto& [firstLag, stale] : firsts) {
          for (const double opensAfter : {-0.05, 0.2}) {
            Outcome worst;
            for (const double quiet : quiets) {
              for (const bool whilePlaying : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << (returns ? "returns" : "new player") << (beside ? ", beside" : "")
                             << ", deliveries " << block << " s, first late " << firstLag
                             << " s, stale " << stale << " s, opens " << opensAfter << " s, after "
                             << quiet << " s of nothing"
                             << (whilePlaying ? ", stopped while it plays" : ""));
                // Each plays long enough for its capture's clock to settle its start; the
                // recording stops after that, while the second still plays or once it ended.
                const double first = 0.3, firstEnd = 1.6, second = firstEnd + quiet;
                const double end = whilePlaying ? second + 1.5 : second + 2.5;
                std::vector<Player> players;
                if (returns) {
                  players.push_back({{{first, firstEnd}, {second, second + 2}}});
                } else {
                  players.push_back({{{first, firstEnd}}});
                  players.push_back({{{second, second + 2}}});
                }
                if (beside) players.push_back({{{0.1, end + 1}}, true});
                for (Player& player : players) {
                  player.block = block;
                  player.firstLag = firstLag;
                  if (!player.high) player.stale = stale;
                  if (!player.high) player.opensAfter = opensAfter;
                }
                const Outcome outcome = simulate(players, end);
                EXPECT_LE(outcome.worst, limit) << "every frame where it was heard";
                EXPECT_EQ(outcome.lostLow, 0) << "every frame of the player, once";
                EXPECT_EQ(outcome.lostHigh, 0) << "every frame of the steady player, once";
                EXPECT_EQ(outcome.late, 0);
                EXPECT_EQ(outcome.blurred, 0) << "each frame as it was played";
                worst.worst = std::max(worst.worst, outcome.worst);
                worst.lostLow = std::max(worst.lostLow, std::abs(outcome.lostLow));
                worst.lostHigh = std::max(worst.lostHigh, std::abs(outcome.lostHigh));
                worst.late = std::max(worst.late, outcome.late);
              }
            }
            std::printf(
                "%-7s %-6s deliveries %3.0f ms, first %3.0f ms late, %3.0f ms stale, opens %+4.0f "
                "ms: worst %5.1f ms off, %5.1f ms lost, %5.1f ms late\n",
                returns ? "returns" : "new", beside ? "beside" : "alone", block * 1000,
                firstLag * 1000, stale * 1000, opensAfter * 1000,
                static_cast<double>(worst.worst) / kSweepRate * 1000,
                static_cast<double>(std::max(worst.lostLow, worst.lostHigh)) / kSweepRate * 1000,
                static_cast<double>(worst.late) / kSweepRate * 1000);
          }
        }
      }
    }
  }
}
}  // namespace
}  // namespace TevAudio
