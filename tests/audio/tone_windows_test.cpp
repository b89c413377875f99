// The capture tests' measure of a recorded tone, on made-up tracks whose faults are known.
#include "tests/capture/tone_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

// 35 s of the test microphone's tone: 440 Hz at 0.25.
std::vector<float> tone() {
  std::vector<float> samples(35 * tev::test::kToneRate);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(
        0.25 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / tev::test::kToneRate));
  }
  return samples;
}

// Holes spread evenly through a track lower its own steady level, against which its pieces'
// silence is measured, and so read as almost none; the level of what the source played tells
// them. A track whose level the coder moved by as little as it does agrees with the source.
TEST(ToneWindows, HolesSpreadThroughATrackAreToldByTheSourcesLevel) {
  struct Case {
    const char* name;
    int holeFrames;  // zero frames at the start of every 1,024-frame delivery
    double gain;     // of the whole track's amplitude
    bool agrees;
  };
  const Case cases[] = {
      {"whole", 0, 1.0, true},
      {"as the coder leaves it (0.035 % less energy)", 0, std::sqrt(1 - 0.00035), true},
      {"16 zero frames in every delivery", 16, 1.0, false},
      {"4 zero frames in every delivery", 4, 1.0, false},
  };
  constexpr double kPiece = 0.025;
  const auto source = tone();
  const auto sourceLevels = tev::test::pieceMeanSquares(source, kPiece);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = source;
    for (size_t i = 0; i < track.size(); ++i) {
      track[i] = i % 1024 < static_cast<size_t>(c.holeFrames)
                     ? 0.0f
                     : static_cast<float>(track[i] * c.gain);
    }
    const auto silence = tev::test::silenceInPieces(track, kPiece);
    const double read = std::accumulate(silence.begin(), silence.end(), 0.0);
    const double lost =
        static_cast<double>(track.size() / 1024 * c.holeFrames) / tev::test::kToneRate;
    const double difference =
        tev::test::steadyLevelDifference(tev::test::pieceMeanSquares(track, kPiece), sourceLevels);
    std::printf("%s: %.0f ms lost, read as %.0f ms of silence; steady level %.3f %% off\n", c.name,
                lost * 1000, read * 1000, difference * 100);
    EXPECT_EQ(difference < tev::test::kSteadyLevelAgreement, c.agrees);
  }
}

}  // namespace
