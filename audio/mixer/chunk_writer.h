#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "audio/core/tev_error.h"
#include "platform/media/media.h"

namespace TevAudio {

// One output chunk: written as "<final>.partial", verified, made durable and only then
// renamed to its final name, so a chunk under its final name is always complete.
class ChunkWriter {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kBitRate = 32000;

  // Removes a stale partial file first. Failure: "encode_error".
  [[nodiscard]] static TevResult<std::unique_ptr<ChunkWriter>> create(
      tev::media::Media& media, std::filesystem::path finalPath);
  ~ChunkWriter();  // an unfinished chunk is discarded

  [[nodiscard]] TevResult<void> write(std::span<const float> frames);
  // Closes, verifies, syncs, renames and syncs the directory. The chunk is closed afterwards
  // whatever the outcome; on failure its partial file is gone.
  [[nodiscard]] TevResult<void> finish();
  // Closes the file and deletes the partial file.
  void discard();

  [[nodiscard]] int64_t frames() const { return frames_; }

 private:
  ChunkWriter(tev::media::Media& media, std::filesystem::path finalPath);

  tev::media::Media& media_;
  std::filesystem::path finalPath_;
  std::filesystem::path partialPath_;
  std::unique_ptr<tev::media::AacWriter> file_;
  int64_t frames_ = 0;
};

}  // namespace TevAudio
