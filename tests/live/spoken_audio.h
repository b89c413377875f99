#pragma once

// Speech made at test time with espeak-ng: utterances with pauses between them, at a chosen
// sample rate, with the instant each utterance begins and ends.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TevAudio {

struct SpokenAudio {
  double rate = 0;
  std::vector<float> samples;  // mono
  std::vector<double> onsets;  // seconds since the first sample
  std::vector<double> ends;
};

// One utterance as mono Float32 at `rate`, with espeak-ng's own leading and trailing quiet cut
// off so that its onset is known to the sample. Empty when espeak-ng or sox failed. The words
// are the caller's constants.
inline std::vector<float> speakUtterance(const std::filesystem::path& dir, const std::string& words,
                                         double rate) {
  const auto wav = dir / "utterance.wav";
  const auto raw = dir / "utterance.f32";
  const std::string command =
      "espeak-ng -s 150 -w '" + wav.string() + "' '" + words + "' && sox '" + wav.string() +
      "' -r " + std::to_string(static_cast<int>(rate)) + " -c 1 -e float -b 32 '" + raw.string() +
      "' silence 1 0.005 0.1% reverse silence 1 0.005 0.1% reverse";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// `leadIn` seconds before the first utterance and `pause` seconds after each. A faint white
// noise lies under everything, as under any microphone; a pure tone there would mislead the
// decoder's feature normalisation, noise does not.
inline SpokenAudio speakWithPauses(const std::filesystem::path& dir,
                                   const std::vector<std::string>& utterances, double rate,
                                   double leadIn, double pause) {
  SpokenAudio audio;
  audio.rate = rate;
  uint32_t state = 12345;
  auto quiet = [&](double seconds) {
    for (int64_t i = 0; i < static_cast<int64_t>(seconds * rate); ++i) {
      state = state * 1664525u + 1013904223u;
      audio.samples.push_back(0.001f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f));
    }
  };
  quiet(leadIn);
  for (const auto& words : utterances) {
    const std::vector<float> speech = speakUtterance(dir, words, rate);
    if (speech.empty()) return {};
    audio.onsets.push_back(static_cast<double>(audio.samples.size()) / rate);
    audio.samples.insert(audio.samples.end(), speech.begin(), speech.end());
    audio.ends.push_back(static_cast<double>(audio.samples.size()) / rate);
    quiet(pause);
  }
  return audio;
}

}  // namespace TevAudio
