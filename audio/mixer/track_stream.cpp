#include "audio/mixer/track_stream.h"

#include <algorithm>
#include <limits>

namespace TevAudio {

int64_t streamStart(int64_t offsetMs) {
  constexpr int64_t kPerMs = TrackStream::kRate / 1000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kPerMs;
  return std::clamp(offsetMs, -kMax, kMax) * kPerMs;
}

TrackStream::TrackStream(tev::media::Media& media, std::vector<SegmentRecord> records,
                         std::filesystem::path sessionDir)
    : media_(media), records_(std::move(records)), sessionDir_(std::move(sessionDir)) {
  std::stable_sort(records_.begin(), records_.end(),
                   [](const SegmentRecord& a, const SegmentRecord& b) {
                     return a.offsetMs != b.offsetMs ? a.offsetMs < b.offsetMs : a.index < b.index;
                   });
}

bool TrackStream::openNext() {
  while (nextRecord_ < records_.size()) {
    const SegmentRecord& record = records_[nextRecord_++];
    auto reader = SegmentReader::open(media_, sessionDir_ / record.file, kRate);
    if (!reader) continue;  // its time becomes silence or is covered by the next segment
    ++opened_;
    reader_ = std::move(*reader);
    const int64_t start = streamStart(record.offsetMs);
    if (start - cursor_ > kToleranceFrames) {
      readerStart_ = start;
    } else {
      readerStart_ = cursor_;
      if (cursor_ - start > kToleranceFrames) {
        // Overlaps the audio already produced: drop the doubled part of the new segment.
        skipBuffer_.resize(kSkipPieceFrames);
        int64_t skip = cursor_ - start;
        while (skip > 0) {
          const auto piece = static_cast<size_t>(std::min<int64_t>(skip, kSkipPieceFrames));
          const size_t n = reader_->read(std::span<float>(skipBuffer_).first(piece));
          if (n == 0) break;
          skip -= static_cast<int64_t>(n);
        }
      }
    }
    return true;
  }
  return false;
}

size_t TrackStream::read(std::span<float> out) {
  size_t produced = 0;
  while (produced < out.size()) {
    if (!reader_ && !openNext()) break;
    if (cursor_ < readerStart_) {
      const auto zeros = static_cast<size_t>(
          std::min<int64_t>(readerStart_ - cursor_, static_cast<int64_t>(out.size() - produced)));
      std::fill_n(out.data() + produced, zeros, 0.0f);
      produced += zeros;
      cursor_ += static_cast<int64_t>(zeros);
      continue;
    }
    const size_t n = reader_->read(out.subspan(produced));
    if (n == 0) {
      reader_.reset();
      continue;
    }
    produced += n;
    cursor_ += static_cast<int64_t>(n);
  }
  return produced;
}

}  // namespace TevAudio
