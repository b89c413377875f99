#include "audio/core/drift_stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace TevAudio {
namespace {

// A 440 Hz sine at 48 kHz, sample `i` of it, optionally read at a fractional position.
double sine(double i) { return 0.25 * std::sin(2 * M_PI * 440 * i / 48'000); }

// Runs `total` samples of the sine through the stretcher in pieces of `piece`, asking for
// `frames` more (fewer) once `askAt` samples went in; answers everything that came out.
std::vector<float> stretched(int64_t total, int64_t piece, int64_t askAt, int64_t frames) {
  DriftStretcher stretcher(0.005);
  std::vector<float> in(static_cast<size_t>(piece));
  std::vector<float> out;
  for (int64_t done = 0; done < total; done += piece) {
    if (done == askAt) stretcher.stretch(frames);
    const int64_t n = std::min(piece, total - done);
    for (int64_t i = 0; i < n; ++i) in[static_cast<size_t>(i)] = static_cast<float>(sine(done + i));
    const auto& ready = stretcher.process(in.data(), n);
    out.insert(out.end(), ready.begin(), ready.end());
  }
  int64_t unmade = 0;
  const auto& rest = stretcher.flush(unmade);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(unmade, 0);
  return out;
}

TEST(DriftStretcher, WithoutAStretchEverySampleComesOutAsItWentIn) {
  const auto out = stretched(10'000, 333, -1, 0);
  ASSERT_EQ(out.size(), 10'000u);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], static_cast<float>(sine(static_cast<double>(i)))) << i;
  }
}

// Asked for frames more or fewer, it makes exactly that many over 1 / 0.5 % of them as many
// outputs, and what comes out is the same sine read a little slower or faster: no click, no
// hole, no repeated piece.
TEST(DriftStretcher, AStretchOrSqueezeIsSpreadSmoothlyOverTheOutput) {
  struct Case {
    const char* name;
    int64_t frames;
  };
  for (const Case c : {Case{"20 ms more", 960}, Case{"20 ms fewer", -960}, Case{"one more", 1}}) {
    SCOPED_TRACE(c.name);
    constexpr int64_t kTotal = 480'000;
    constexpr int64_t kAskAt = 48'000;
    const auto out = stretched(kTotal, 480, kAskAt, c.frames);
    ASSERT_EQ(static_cast<int64_t>(out.size()), kTotal + c.frames);
    // Where each output lies in the input: 1:1 before the stretch and after it (shifted by what
    // it made), the stretch's pace between.
    const double distance = std::ceil(std::fabs(static_cast<double>(c.frames)) / 0.005);
    double worst = 0;
    for (size_t k = 0; k < out.size(); ++k) {
      const auto index = static_cast<double>(k);
      double position = index;
      if (index > kAskAt) {
        const double into = std::min(index - kAskAt, distance);
        position = index - static_cast<double>(c.frames) * into / distance;
      }
      worst = std::max(worst, std::fabs(out[k] - sine(position)));
    }
    // Cubic interpolation of a 440 Hz sine at 48 kHz is off by 55 dB less than the sine.
    EXPECT_LT(worst, 0.25 * 0.002);
  }
}

// A stream that ends in the middle of a stretch hands over every sample it holds and says how
// much of the stretch was not made.
TEST(DriftStretcher, AStreamEndingMidStretchSaysWhatWasNotMade) {
  DriftStretcher stretcher(0.005);
  std::vector<float> in(480, 0.1f);
  stretcher.stretch(100);  // spread over 20,000 outputs
  int64_t out = 0;
  for (int i = 0; i < 20; ++i)
    out += static_cast<int64_t>(stretcher.process(in.data(), 480).size());
  int64_t unmade = 0;
  out += static_cast<int64_t>(stretcher.flush(unmade).size());
  // Within the sample that the end of a stretch rounds to.
  EXPECT_NEAR(static_cast<double>(out + unmade), 20 * 480 + 100, 1);
  EXPECT_NEAR(static_cast<double>(unmade), 100 * (1 - 9'600.0 / 20'000), 2);
  EXPECT_FALSE(stretcher.stretching());
}

}  // namespace
}  // namespace TevAudio
