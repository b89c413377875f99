#include "audio/mixer/segment_reader.h"

#include <algorithm>

namespace TevAudio {

namespace media = tev::media;

TevResult<std::unique_ptr<SegmentReader>> SegmentReader::open(media::Media& media,
                                                              const std::filesystem::path& file,
                                                              int rate) {
  auto opened = media.openReader(file);
  if (!opened) return tevFail("read_error", "open segment: " + media::describe(opened.error()));
  std::unique_ptr<SegmentReader> reader(new SegmentReader());
  reader->file_ = std::move(*opened);
  reader->input_.resize(kBufferFrames);
  if (reader->file_->sampleRate() != rate) {
    auto converter = media.createResampler(
        media::ResamplerSettings{static_cast<double>(reader->file_->sampleRate()), rate, 1});
    if (!converter) {
      return tevFail("read_error", "no converter from " +
                                       std::to_string(reader->file_->sampleRate()) + " Hz to " +
                                       std::to_string(rate) + " Hz mono");
    }
    reader->converter_ = std::move(*converter);
    reader->output_.resize(static_cast<size_t>(reader->converter_->maxOutputFrames(kBufferFrames)));
  }
  return reader;
}

void SegmentReader::refill() {
  current_ = {};
  while (current_.empty() && !done_) {
    if (fileEnded_) {
      // The converter's delay holds the last few frames; draining it ends the segment.
      auto drained = converter_->flush(output_);
      if (!drained) failed_ = true;
      current_ = std::span<const float>(output_).first(drained ? *drained : 0);
      done_ = true;
      break;
    }
    auto got = file_->read(input_);
    if (!got) {
      failed_ = true;
      fileEnded_ = true;
    } else if (*got == 0) {
      fileEnded_ = true;
    }
    const size_t frames = got ? *got : 0;
    if (!converter_) {
      if (frames == 0) done_ = true;
      current_ = std::span<const float>(input_).first(frames);
      continue;
    }
    if (frames == 0) continue;
    auto converted = converter_->process(std::span<const float>(input_).first(frames), output_);
    if (!converted) {
      failed_ = true;
      done_ = true;
      break;
    }
    current_ = std::span<const float>(output_).first(*converted);
  }
}

size_t SegmentReader::read(std::span<float> out) {
  size_t stored = 0;
  while (stored < out.size()) {
    if (current_.empty()) {
      if (done_) break;
      refill();
      continue;
    }
    const size_t n = std::min(out.size() - stored, current_.size());
    std::copy_n(current_.data(), n, out.data() + stored);
    current_ = current_.subspan(n);
    stored += n;
  }
  return stored;
}

}  // namespace TevAudio
