#pragma once

// Builds real sessions for the mixer's tests: audio made with sox and espeak-ng at test time,
// segment files written with the media writer, and a manifest of SegmentRecord lines.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "tests/support/command_output.h"

namespace tev::mixer_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell command; answers its exit status.
int run(const std::string& command);

// A file's whole audio as mono Float32 at `rate` (resampled when the file has another rate).
std::vector<float> loadAudio(media::Media& media, const fs::path& file, int rate);
// All frames of a file at its own rate.
std::vector<float> readAll(media::Media& media, const fs::path& file);

// `seconds` of a sox-made chord with a little noise, 48 kHz mono, at roughly `gainDb`.
std::vector<float> soxTone(media::Media& media, const fs::path& workDir, double seconds,
                           double gainDb = -12);
// Spoken English from espeak-ng, repeated to `seconds`, 48 kHz mono.
std::vector<float> speech(media::Media& media, const fs::path& workDir, double seconds);

// Writes one segment "<track>/NNNNNN.m4a" under the session and appends its manifest line.
// Answers the frames the file reads back with.
int64_t addSegment(media::Media& media, const fs::path& sessionDir, const std::string& track,
                   int64_t index, int64_t offsetMs, const std::vector<float>& samples);

// Cuts `samples` into 30 s segments from `offsetMs` on and adds each.
void addTrack(media::Media& media, const fs::path& sessionDir, const std::string& track,
              int64_t offsetMs, const std::vector<float>& samples);

// The manifest line of one segment, keys in the record's order.
std::string manifestLine(const std::string& track, int64_t index, const std::string& file,
                         int64_t offsetMs, int64_t durationMs, int sampleRate, int64_t frames);
void appendLine(const fs::path& sessionDir, const std::string& line);

}  // namespace tev::mixer_test
