#pragma once

// Deterministic stand-in for the media port in unit tests: "files" are created on disk with
// mode 0600 (so directory listings, renames and syncs behave) but their audio lives in
// memory, keyed by path. Failures can be scripted. Not thread-safe, like the real objects.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "platform/media/media.h"

namespace tev::media {

class FakeMedia final : public Media {
 public:
  struct Stored {
    int sampleRate = 0;
    std::vector<float> samples;
  };

  // The next `count` createWriter calls fail with an Io error and create nothing.
  void failCreates(int count) { failCreates_ = count; }
  // The next `count` write or finish calls of any writer fail with an Io error.
  void failWrites(int count) { failWrites_ = count; }

  // What a finished writer left at `path`, if anything.
  [[nodiscard]] const Stored* stored(const std::filesystem::path& path) const;

  Result<std::unique_ptr<AacWriter>, MediaError> createWriter(
      const std::filesystem::path& path, const WriterSettings& settings) override;
  Result<std::unique_ptr<AudioReader>, MediaError> openReader(
      const std::filesystem::path& path) override;
  // Linear interpolation: exact counts (frames × out / in, rounded), not studio quality.
  Result<std::unique_ptr<Resampler>, MediaError> createResampler(
      const ResamplerSettings& settings) override;

 private:
  friend class FakeWriter;
  bool takeWriteFailure();

  std::map<std::filesystem::path, Stored> files_;
  int failCreates_ = 0;
  int failWrites_ = 0;
};

}  // namespace tev::media
