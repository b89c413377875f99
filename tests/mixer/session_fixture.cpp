#include "session_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace tev::mixer_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tev-mixer-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, ignored);
  }
  fs::remove_all(path_, ignored);
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<float> readAll(media::Media& media, const fs::path& file) {
  std::vector<float> all;
  auto reader = media.openReader(file);
  EXPECT_TRUE(reader) << file << ": " << (reader ? "" : media::describe(reader.error()));
  if (!reader) return all;
  std::vector<float> block(8192);
  for (;;) {
    auto n = (*reader)->read(block);
    EXPECT_TRUE(n);
    if (!n || *n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(*n));
  }
  return all;
}

std::vector<float> loadAudio(media::Media& media, const fs::path& file, int rate) {
  auto reader = media.openReader(file);
  EXPECT_TRUE(reader);
  if (!reader) return {};
  const int fileRate = (*reader)->sampleRate();
  std::vector<float> all = readAll(media, file);
  if (fileRate == rate) return all;
  auto resampler = media.createResampler({static_cast<double>(fileRate), rate, 1});
  EXPECT_TRUE(resampler);
  std::vector<float> out(
      static_cast<size_t>((*resampler)->maxOutputFrames(static_cast<int64_t>(all.size()))));
  auto n = (*resampler)->process(all, out);
  EXPECT_TRUE(n);
  size_t total = n ? *n : 0;
  auto tail = (*resampler)->flush(std::span<float>(out).subspan(total));
  EXPECT_TRUE(tail);
  total += tail ? *tail : 0;
  out.resize(total);
  return out;
}

std::vector<float> soxTone(media::Media& media, const fs::path& workDir, double seconds,
                           double gainDb) {
  const fs::path file = workDir / "tone.wav";
  const std::string command =
      "sox -q -n -r 48000 -c 1 -b 16 '" + file.string() + "' synth " + std::to_string(seconds) +
      " sine 220 sine 330 sine 523 pinknoise remix 1-4 gain -n " + std::to_string(gainDb);
  EXPECT_EQ(run(command), 0) << command;
  auto samples = loadAudio(media, file, 48000);
  samples.resize(static_cast<size_t>(std::llround(seconds * 48000)), 0.0f);
  return samples;
}

std::vector<float> speech(media::Media& media, const fs::path& workDir, double seconds) {
  const fs::path file = workDir / "speech.wav";
  const std::string command =
      "espeak-ng -s 160 -w '" + file.string() +
      "' 'The quarterly numbers look steady. Let us move the launch to the second week of "
      "March and check the budget again on Friday.'";
  EXPECT_EQ(run(command), 0) << command;
  const auto once = loadAudio(media, file, 48000);
  std::vector<float> samples;
  const auto wanted = static_cast<size_t>(std::llround(seconds * 48000));
  while (!once.empty() && samples.size() < wanted) {
    samples.insert(samples.end(), once.begin(), once.end());
  }
  samples.resize(wanted, 0.0f);
  return samples;
}

std::string manifestLine(const std::string& track, int64_t index, const std::string& file,
                         int64_t offsetMs, int64_t durationMs, int sampleRate, int64_t frames) {
  return "{\"track\":\"" + track + "\",\"index\":" + std::to_string(index) + ",\"file\":\"" + file +
         "\",\"offset_ms\":" + std::to_string(offsetMs) +
         ",\"duration_ms\":" + std::to_string(durationMs) +
         ",\"sample_rate\":" + std::to_string(sampleRate) +
         ",\"frames\":" + std::to_string(frames) + "}";
}

void appendLine(const fs::path& sessionDir, const std::string& line) {
  std::ofstream out(sessionDir / "segments.jsonl", std::ios::app | std::ios::binary);
  out << line << "\n";
}

int64_t addSegment(media::Media& media, const fs::path& sessionDir, const std::string& track,
                   int64_t index, int64_t offsetMs, const std::vector<float>& samples) {
  fs::create_directories(sessionDir / track);
  char name[32];
  std::snprintf(name, sizeof name, "%06ld.m4a", static_cast<long>(index));
  const std::string relative = track + "/" + name;
  auto writer = media.createWriter(sessionDir / relative, media::WriterSettings{48000, 64000});
  EXPECT_TRUE(writer);
  if (!writer) return 0;
  EXPECT_TRUE((*writer)->write(samples));
  EXPECT_TRUE((*writer)->finish());
  auto reader = media.openReader(sessionDir / relative);
  EXPECT_TRUE(reader);
  const int64_t frames = reader ? (*reader)->lengthFrames() : 0;
  appendLine(sessionDir, manifestLine(track, index, relative, offsetMs,
                                      std::llround(frames * 1000.0 / 48000), 48000, frames));
  return frames;
}

void addTrack(media::Media& media, const fs::path& sessionDir, const std::string& track,
              int64_t offsetMs, const std::vector<float>& samples) {
  constexpr size_t kSegment = 30 * 48000;
  int64_t index = 1;
  for (size_t at = 0; at < samples.size(); at += kSegment, ++index) {
    const size_t n = std::min(kSegment, samples.size() - at);
    const std::vector<float> piece(samples.begin() + static_cast<long>(at),
                                   samples.begin() + static_cast<long>(at + n));
    addSegment(media, sessionDir, track, index, offsetMs + static_cast<int64_t>(at) * 1000 / 48000,
               piece);
  }
}

}  // namespace tev::mixer_test
