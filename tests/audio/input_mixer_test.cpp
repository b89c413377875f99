#include "audio/core/input_mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/core/host_time.h"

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
// less, or a new one that has given nothing yet, holds the line back; one quiet for longer than
// the wait does not, and with no input the line is silence up to a little before now.
TEST(InputMixer, HandsOverWhatNoPlayingInputStillOwes) {
  InputMixer mixer(nullptr, kRate, kAnchor);
  Mixed mixed;
  mixer.mix(kAnchor + 0.5, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 400u) << "silence up to now less the hold";

  const auto ahead = mixer.addInput(kAnchor + 0.5);
  write(*ahead, {0, 0.5, 400, 0.25f});
  const auto behind = mixer.addInput(kAnchor + 0.6);
  mixer.mix(kAnchor + 0.9, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 600u) << "the new input owes from when it was added";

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
  using namespace std::chrono_literals;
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
  // The input goes quiet: once the hold has passed, its last audio is mixed too.
  std::this_thread::sleep_for(250ms);
  mixer.mix(kAnchor + 0.5, false, mixed.emit());
  EXPECT_EQ(mixed.frames.size(), 450u);
  EXPECT_EQ(mixer.takeLate(), 0);
}

}  // namespace
}  // namespace TevAudio
