#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio/mixer/loudness.h"
#include "audio/mixer/mixer.h"

namespace TevAudio {
namespace {

// A window of constant magnitude whose level is `db` (or the nearest float above it).
std::vector<float> windowAt(double db, size_t frames = 4800) {
  auto amplitude = static_cast<float>(std::pow(10.0, db / 20.0));
  while (10.0 * std::log10(static_cast<double>(amplitude) * amplitude) < db) {
    amplitude = std::nextafter(amplitude, std::numeric_limits<float>::infinity());
  }
  std::vector<float> window(frames);
  for (size_t i = 0; i < frames; ++i) window[i] = (i % 2 == 0) ? amplitude : -amplitude;
  return window;
}

TEST(Loudness, GateAndBins) {
  struct Case {
    double db;
    bool counts;
    int bin;
  };
  const Case cases[] = {
      {-90.0, true, 30}, {-90.01, false, -1}, {-89.99, true, 30}, {-34.7, true, 85},
      {-35.0, true, 85}, {-0.5, true, 119},   {6.0, true, 119},   {-120.5, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.db) + " dB");
    Loudness::Histogram histogram{};
    EXPECT_EQ(Loudness::addWindow(windowAt(c.db), histogram), c.counts);
    for (int b = 0; b < Loudness::kBins; ++b) {
      EXPECT_EQ(histogram[static_cast<size_t>(b)], b == c.bin ? 1 : 0) << "bin " << b;
    }
  }
  Loudness::Histogram histogram{};
  EXPECT_FALSE(Loudness::addWindow(std::vector<float>(4800, 0.0f), histogram));
  EXPECT_FALSE(Loudness::addWindow({}, histogram));
}

TEST(Loudness, PercentileAndBoost) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, int>> windows;  // level, count
    std::optional<double> p95;
    double activeSeconds;
    double gain;
  };
  const Case cases[] = {
      {"quiet speech in the -35 dB bin", {{-34.6, 30}}, -34.5, 3.0, 14.5},
      {"loud track is never cut", {{-12.2, 50}}, -12.5, 5.0, 0.0},
      {"very quiet track is capped at 36 dB", {{-70.2, 40}}, -70.5, 4.0, 36.0},
      {"1.9 s active gets no boost", {{-40.2, 19}}, -40.5, 1.9, 0.0},
      {"2.0 s active gets its boost", {{-40.2, 20}}, -40.5, 2.0, 20.5},
      {"19th of 20 windows decides", {{-50.5, 18}, {-10.5, 2}}, -10.5, 2.0, 0.0},
      {"19th of 20 windows decides, low", {{-50.5, 19}, {-10.5, 1}}, -50.5, 2.0, 30.5},
      {"one window is its own percentile", {{-60.5, 1}}, -60.5, 0.1, 0.0},
      {"nothing above the gate", {{-95.0, 50}}, std::nullopt, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loudness::Histogram histogram{};
    int64_t active = 0;
    for (const auto& [db, count] : c.windows) {
      for (int i = 0; i < count; ++i) active += Loudness::addWindow(windowAt(db), histogram);
    }
    const auto p95 = Loudness::percentile(histogram, active, 0.95);
    EXPECT_EQ(p95, c.p95);
    EXPECT_DOUBLE_EQ(static_cast<double>(active) * 0.1, c.activeSeconds);
    EXPECT_DOUBLE_EQ(Loudness::gainFor(p95, static_cast<double>(active) * 0.1), c.gain);
  }
}

TEST(Loudness, WindowLength) {
  const std::pair<double, int64_t> cases[] = {
      {48000, 4800}, {16000, 1600},   {44100, 4410}, {44100.5, 4410},
      {22050, 2205}, {768000, 16384}, {5, 1},        {0, 1},
  };
  for (const auto& [rate, frames] : cases) {
    EXPECT_EQ(Loudness::windowFrames(rate), frames) << rate;
  }
}

TEST(Mixer, SoftLimiter) {
  const std::pair<float, float> cases[] = {
      {0.0f, 0.0f},
      {0.3f, 0.3f},
      {0.6f, 0.6f},
      {-0.6f, -0.6f},
      // Past the knee at 0.6 the excess, four times over, bends through tanh into the 0.25
      // left below the ceiling: 1.0 -> 0.6 + 0.25 * tanh(1.6) = 0.6 + 0.25 * 0.921669.
      {1.0f, 0.8304171f},
      // 2.0 -> 0.6 + 0.25 * tanh(5.6) = 0.6 + 0.25 * 0.999973: almost at the ceiling.
      {-2.0f, -0.8499932f},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_FLOAT_EQ(softLimit(in), out) << in;
  }
  for (const float loud : {0.61f, 1.5f, 4.0f, 1000.0f, std::numeric_limits<float>::max()}) {
    EXPECT_LT(std::fabs(softLimit(loud)), 0.85f) << loud;
    EXPECT_LT(std::fabs(softLimit(-loud)), 0.85f) << loud;
    EXPECT_GT(softLimit(loud), 0.6f) << loud;
  }
}

TEST(Mixer, ChunkLengthIsComputedIn64Bits) {
  const std::pair<int32_t, int64_t> cases[] = {
      {7200, 115'200'000},
      {60, 960'000},
      {1, 16'000},
      {0, 0},
      {-5, 0},
      {std::numeric_limits<int32_t>::min(), 0},
      // 2^31 - 1 seconds: the product needs 45 bits; in 32 bits it would wrap.
      {std::numeric_limits<int32_t>::max(), 34'359'738'352'000},
  };
  for (const auto& [seconds, frames] : cases) {
    EXPECT_EQ(chunkFrames(seconds), frames) << seconds;
  }
}

}  // namespace
}  // namespace TevAudio
