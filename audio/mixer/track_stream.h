#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audio/core/segment_manifest.h"
#include "audio/mixer/segment_reader.h"
#include "platform/media/media.h"

namespace TevAudio {

// One track of a session as a continuous 16 kHz stream: its segments laid on the recording
// timeline, gaps filled with zeros, overlaps cut from the later segment.
class TrackStream {
 public:
  static constexpr int kRate = 16000;
  static constexpr int64_t kToleranceFrames = 320;  // 20 ms absorbed without zeros or cuts
  static constexpr size_t kSkipPieceFrames = 4096;

  // `records` are sorted here by offset, ties by index.
  TrackStream(tev::media::Media& media, std::vector<SegmentRecord> records,
              std::filesystem::path sessionDir);

  // Produces up to out.size() frames; fewer only when the track has no more segments.
  [[nodiscard]] size_t read(std::span<float> out);

  [[nodiscard]] const std::vector<SegmentRecord>& records() const { return records_; }
  // Segments opened successfully so far.
  [[nodiscard]] int64_t opened() const { return opened_; }

 private:
  bool openNext();

  tev::media::Media& media_;
  std::vector<SegmentRecord> records_;
  std::filesystem::path sessionDir_;
  size_t nextRecord_ = 0;
  int64_t cursor_ = 0;
  std::unique_ptr<SegmentReader> reader_;
  int64_t readerStart_ = 0;
  int64_t opened_ = 0;
  std::vector<float> skipBuffer_;
};

// A segment's start on the 16 kHz stream: offset_ms × 16 rounded, saturated instead of
// wrapping for offsets no recording reaches.
[[nodiscard]] int64_t streamStart(int64_t offsetMs);

}  // namespace TevAudio
