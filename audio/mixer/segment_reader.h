#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audio/core/tev_error.h"
#include "platform/media/media.h"

namespace TevAudio {

// Decodes one segment file to mono Float32 at a requested rate. A file already at that rate
// is read without conversion. Used on the mixer's thread only.
class SegmentReader {
 public:
  static constexpr size_t kBufferFrames = 8192;

  // Failure: "read_error" with the media layer's description.
  [[nodiscard]] static TevResult<std::unique_ptr<SegmentReader>> open(
      tev::media::Media& media, const std::filesystem::path& file, int rate);

  // Fills `out` from the front; answers the frames stored, 0 once the segment is done. A read
  // or conversion failure ends the segment early (failed() tells).
  [[nodiscard]] size_t read(std::span<float> out);

  [[nodiscard]] bool failed() const { return failed_; }

 private:
  SegmentReader() = default;
  void refill();

  std::unique_ptr<tev::media::AudioReader> file_;
  std::unique_ptr<tev::media::Resampler> converter_;
  std::vector<float> input_;
  std::vector<float> output_;
  std::span<const float> current_;  // what refill() produced and read() has not handed out
  bool fileEnded_ = false;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace TevAudio
