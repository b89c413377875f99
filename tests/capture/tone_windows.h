// What a recording holds of a steady test tone, 100 ms at a time: the tests judge the decoded
// segments, where a drop-out shows, rather than the live meters, which hide one behind their
// smoothing and their half-second hold.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tev::test {

constexpr int kToneRate = 48'000;
constexpr double kToneWindowSeconds = 0.1;

// A segment decoded to mono 48 kHz samples; empty when it cannot be decoded. The command-line
// decoder keeps the AAC encoder's padding at the end: `frames` (the manifest's count) cuts it off.
inline std::vector<float> decodeSegment(const std::filesystem::path& file, int64_t frames = -1) {
  const auto raw = file.parent_path() / (file.stem().string() + ".f32");
  const std::string command = "ffmpeg -v error -y -i '" + file.string() +
                              "' -f f32le -ac 1 -ar 48000 '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  std::error_code ignored;
  std::filesystem::remove(raw, ignored);
  if (frames >= 0 && static_cast<size_t>(frames) < samples.size()) {
    samples.resize(static_cast<size_t>(frames));
  }
  return samples;
}

// The amplitude of a sine of `hz` in `count` samples (Goertzel's filter), `rate` of them a
// second: 1 for a full-scale sine that fills them.
inline double toneAmplitude(const float* samples, size_t count, double hz,
                            double rate = kToneRate) {
  if (count == 0) return 0;
  const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < count; ++i) {
    const double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = std::max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0);
  return 2 * std::sqrt(power) / static_cast<double>(count);
}

// The level of `hz` in each whole window of `windowSeconds`, in dB against a full-scale sine.
inline std::vector<double> toneLevels(const std::vector<float>& samples, double hz,
                                      double windowSeconds) {
  const auto window = static_cast<size_t>(kToneRate * windowSeconds);
  std::vector<double> levels;
  for (size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
    const double amplitude = toneAmplitude(samples.data() + at, window, hz);
    levels.push_back(20 * std::log10(std::max(amplitude, 1e-9)));
  }
  return levels;
}

// The level of `hz` in each whole 100 ms window, in dB against a full-scale sine: by default the
// powers of its ten 10 ms pieces averaged, so that a jump of the sine's phase (where a moment of
// silence was placed) cancels nothing. Longer pieces tell nearby frequencies apart better.
inline std::vector<double> toneWindowLevels(const std::vector<float>& samples, double hz,
                                            double pieceSeconds = 0.01) {
  const auto pieces = toneLevels(samples, hz, pieceSeconds);
  const auto perWindow = static_cast<size_t>(std::llround(kToneWindowSeconds / pieceSeconds));
  std::vector<double> levels;
  for (size_t at = 0; perWindow > 0 && at + perWindow <= pieces.size(); at += perWindow) {
    double power = 0;
    for (size_t i = at; i < at + perWindow; ++i) power += std::pow(10, pieces[i] / 10);
    levels.push_back(10 * std::log10(power / static_cast<double>(perWindow)));
  }
  return levels;
}

// The level `hz` keeps through most 100 ms windows of a segment.
inline double steadyToneLevel(const std::vector<float>& samples, double hz) {
  auto levels = toneWindowLevels(samples, hz);
  if (levels.empty()) return -999;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

// A stretch of a track without the tone, in seconds of the recording.
struct ToneGap {
  double from = 0;
  double to = 0;
};

// The stretches of a segment that starts `offsetSeconds` into the recording where `hz` is more
// than 10 dB below `levelDb`, its level while it sounds: a window that holds the tone for a
// tenth of its length or less. Windows before `from` and after `to` (seconds of the recording)
// are not judged.
inline std::vector<ToneGap> toneGaps(const std::vector<float>& samples, double offsetSeconds,
                                     double hz, double levelDb, double from, double to) {
  std::vector<ToneGap> gaps;
  const auto levels = toneWindowLevels(samples, hz);
  for (size_t i = 0; i < levels.size(); ++i) {
    const double start = offsetSeconds + static_cast<double>(i) * kToneWindowSeconds;
    if (start < from || start + kToneWindowSeconds > to || levels[i] > levelDb - 10) continue;
    if (!gaps.empty() && std::fabs(gaps.back().to - start) < 1e-6) {
      gaps.back().to = start + kToneWindowSeconds;
    } else {
      gaps.push_back({start, start + kToneWindowSeconds});
    }
  }
  return gaps;
}

// The mean square of each piece of `pieceSeconds` of a recording, from sample `first` on.
inline std::vector<double> pieceMeanSquares(const std::vector<float>& samples, double pieceSeconds,
                                            size_t first = 0) {
  const auto piece = static_cast<size_t>(kToneRate * pieceSeconds);
  std::vector<double> meanSquares;
  for (size_t at = first; piece > 0 && at + piece <= samples.size(); at += piece) {
    double energy = 0;
    for (size_t i = at; i < at + piece; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    meanSquares.push_back(energy / static_cast<double>(piece));
  }
  return meanSquares;
}

// The steady level of a recording of a steady tone: the mean square of its median piece.
inline double steadyMeanSquare(std::vector<double> meanSquares) {
  if (meanSquares.empty()) return 0;
  std::nth_element(meanSquares.begin(), meanSquares.begin() + meanSquares.size() / 2,
                   meanSquares.end());
  return meanSquares[meanSquares.size() / 2];
}

// How far two recordings of one steady tone differ in their steady level, as a share of the
// second's mean square. The silence a track's pieces lack is measured against the track's own
// level, so holes spread evenly through it (a few frames of every delivery) lower that level
// and read as almost no silence: the level the source played, recorded beside it, tells them.
// The AAC coder takes about 0.035 % off a tone's energy and scatters each piece by a tenth of
// a percent (measured between the engine's track and a recording beside it: 0.025 % on
// PulseAudio, up to 0.064 % on a busy PipeWire); holes of 4 frames in every 1,024 take 0.4 %,
// of 16 frames 1.6 %. Agreement is within 0.2 % of energy, a tenth of a percent of amplitude.
constexpr double kSteadyLevelAgreement = 0.002;
inline double steadyLevelDifference(const std::vector<double>& trackPieces,
                                    const std::vector<double>& sourcePieces) {
  const double source = steadyMeanSquare(sourcePieces);
  return source > 0 ? std::fabs(steadyMeanSquare(trackPieces) / source - 1) : 1;
}

// How much of each piece of `pieceSeconds` of a recording of a steady tone is silence, in
// seconds: the share of the tone's energy the piece lacks, against the recording's own steady
// level (its median piece's). Energy adds up whatever the tone's phase, so a piece that is half
// tone and half silence counts half, also where the silence broke the sine's phase. A coder
// scatters each piece's energy by a tenth of a percent either way and takes a little off on
// average: were a piece just above the nominal level to count nothing and one just below it a
// little silence, the sums would grow by about half a millisecond a second of a flawless
// recording. So a louder piece counts a little less than none, and the scatter cancels. Holes
// spread evenly lower the level itself: `steadyLevelDifference` against the source tells them.
// Pieces start at sample `first`.
inline std::vector<double> silenceInPieces(const std::vector<float>& samples,
                                           double pieceSeconds = 0.01, size_t first = 0) {
  const auto meanSquares = pieceMeanSquares(samples, pieceSeconds, first);
  if (meanSquares.empty()) return {};
  const double steady = steadyMeanSquare(meanSquares);
  std::vector<double> silence;
  for (const double meanSquare : meanSquares) {
    const double share = steady > 0 ? meanSquare / steady : 0;
    silence.push_back((1 - std::clamp(share, 0.0, 1.05)) * pieceSeconds);
  }
  return silence;
}

// The first sample of a recording louder than `above`, looked for within its first `limit`
// samples (0 when there is none there).
inline size_t firstSound(const std::vector<float>& samples, float above, size_t limit) {
  for (size_t i = 0; i < std::min(limit, samples.size()); ++i) {
    if (std::fabs(samples[i]) > above) return i;
  }
  return 0;
}

// Gaps as one line of text, for a failure's message.
inline std::string listedGaps(const std::vector<ToneGap>& gaps) {
  std::string text;
  for (const auto& gap : gaps)
    text += std::to_string(gap.from) + "-" + std::to_string(gap.to) + " ";
  return text.empty() ? "none" : text;
}

// One stretch of a tone in a track: where it starts and ends (the first and the last 10 ms
// window where it is clearly there) and how long it sounds, in seconds. A stretch that sounds
// for less than it spans has a hole.
struct TonePiece {
  double from = 0;
  double to = 0;
  double seconds = 0;
};

// The stretches in which `hz` sounds, apart where it stops for `apartSeconds` or more, each
// with its length: the tone's amplitude in each 10 ms window against its steady amplitude (the
// median of the windows where it sounds), added up. Amplitude, not energy: a window the tone
// fills a part of reads that part, so the edges count what they hold and a hole inside a
// stretch shortens it by its length.
inline std::vector<TonePiece> tonePieces(const std::vector<float>& samples, double hz,
                                         double apartSeconds) {
  constexpr double kWindow = 0.01;
  const auto window = static_cast<size_t>(kToneRate * kWindow);
  std::vector<double> amplitudes;
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    amplitudes.push_back(toneAmplitude(samples.data() + at, window, hz));
  }
  if (amplitudes.empty()) return {};
  const double loudest = *std::max_element(amplitudes.begin(), amplitudes.end());
  std::vector<double> sounding;
  for (const double amplitude : amplitudes) {
    if (amplitude > loudest / 2) sounding.push_back(amplitude);
  }
  std::nth_element(sounding.begin(), sounding.begin() + sounding.size() / 2, sounding.end());
  const double steady = sounding[sounding.size() / 2];
  // Windows where the tone is clearly there; a piece spans them and two windows either side.
  std::vector<std::pair<size_t, size_t>> spans;
  const auto apart = static_cast<size_t>(apartSeconds / kWindow);
  for (size_t i = 0; i < amplitudes.size(); ++i) {
    if (amplitudes[i] < steady / 3) continue;
    if (!spans.empty() && i - spans.back().second <= apart) {
      spans.back().second = i;
    } else {
      spans.emplace_back(i, i);
    }
  }
  std::vector<TonePiece> pieces;
  for (const auto& [first, last] : spans) {
    const size_t from = first >= 2 ? first - 2 : 0;
    const size_t to = std::min(last + 3, amplitudes.size());
    double seconds = 0;
    for (size_t i = from; i < to; ++i) seconds += std::min(amplitudes[i] / steady, 1.0) * kWindow;
    pieces.push_back(
        {static_cast<double>(first) * kWindow, static_cast<double>(last + 1) * kWindow, seconds});
  }
  return pieces;
}

}  // namespace tev::test
