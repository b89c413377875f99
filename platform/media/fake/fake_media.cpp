#include "platform/media/fake/fake_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tev::media {

class FakeWriter final : public AacWriter {
 public:
  FakeWriter(FakeMedia& owner, std::filesystem::path path, int rate)
      : owner_(owner), path_(std::move(path)), rate_(rate) {}

  Result<void, MediaError> write(std::span<const float> samples) override {
    if (closed_) return fail(MediaError{MediaErrorKind::InvalidArgument, "writer is closed"});
    if (owner_.takeWriteFailure()) return fail(MediaError{MediaErrorKind::Io, "write: scripted"});
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return {};
  }

  Result<void, MediaError> finish() override {
    if (closed_) return fail(MediaError{MediaErrorKind::InvalidArgument, "writer is closed"});
    closed_ = true;
    if (owner_.takeWriteFailure()) return fail(MediaError{MediaErrorKind::Io, "close: scripted"});
    owner_.files_[path_] = FakeMedia::Stored{rate_, std::move(samples_)};
    return {};
  }

  int64_t framesWritten() const override { return static_cast<int64_t>(samples_.size()); }

 private:
  FakeMedia& owner_;
  std::filesystem::path path_;
  int rate_;
  std::vector<float> samples_;
  bool closed_ = false;
};

namespace {

class FakeReader final : public AudioReader {
 public:
  explicit FakeReader(const FakeMedia::Stored& stored) : stored_(stored) {}
  int sampleRate() const override { return stored_.sampleRate; }
  int64_t lengthFrames() const override { return static_cast<int64_t>(stored_.samples.size()); }
  Result<size_t, MediaError> read(std::span<float> out) override {
    const size_t n = std::min(out.size(), stored_.samples.size() - position_);
    std::copy_n(stored_.samples.data() + position_, n, out.data());
    position_ += n;
    return n;
  }

 private:
  FakeMedia::Stored stored_;
  size_t position_ = 0;
};

class LinearResampler final : public Resampler {
 public:
  explicit LinearResampler(const ResamplerSettings& settings) : settings_(settings) {}

  int64_t maxOutputFrames(int64_t inputFrames) const override {
    // Two frames of look-ahead may still be waiting in the filter.
    return static_cast<int64_t>(std::ceil(static_cast<double>(inputFrames + 2) *
                                          settings_.outputRate / settings_.inputRate)) +
           2;
  }

  Result<size_t, MediaError> process(std::span<const float> input, std::span<float> out) override {
    const auto channels = static_cast<size_t>(settings_.inputChannels);
    if (input.size() % channels != 0) {
      return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "partial frame"});
    }
    const size_t frames = input.size() / channels;
    if (static_cast<int64_t>(out.size()) < maxOutputFrames(static_cast<int64_t>(frames))) {
      return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "output buffer too small"});
    }
    for (size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += input[f * channels + c];
      mono_.push_back(sum / static_cast<float>(channels));
    }
    consumedIn_ += static_cast<int64_t>(frames);
    return emit(out, false);
  }

  Result<size_t, MediaError> flush(std::span<float> out) override {
    auto n = emit(out, true);
    reset();
    return n;
  }

  void reset() override {
    mono_.clear();
    consumedIn_ = 0;
    producedOut_ = 0;
    base_ = 0;
  }

 private:
  // Output frame k sits at input position k × in / out; emits those whose neighbours are here.
  Result<size_t, MediaError> emit(std::span<float> out, bool end) {
    const double step = settings_.inputRate / settings_.outputRate;
    const auto total = static_cast<int64_t>(std::llround(
        static_cast<double>(consumedIn_) * settings_.outputRate / settings_.inputRate));
    size_t n = 0;
    while (n < out.size() && producedOut_ < total) {
      const double at = static_cast<double>(producedOut_) * step;
      const auto left = static_cast<int64_t>(at);
      if (!end && left + 1 >= consumedIn_) break;
      const float a = sample(left);
      const float b = left + 1 < consumedIn_ ? sample(left + 1) : a;
      const auto t = static_cast<float>(at - static_cast<double>(left));
      out[n++] = a + (b - a) * t;
      ++producedOut_;
    }
    // Keep the last two input frames; older ones are no longer needed.
    const int64_t keepFrom = std::max<int64_t>(
        base_, static_cast<int64_t>(static_cast<double>(producedOut_) * step) - 1);
    mono_.erase(mono_.begin(), mono_.begin() + (keepFrom - base_));
    base_ = keepFrom;
    return n;
  }
  float sample(int64_t index) const { return mono_[static_cast<size_t>(index - base_)]; }

  ResamplerSettings settings_;
  std::vector<float> mono_;  // input frames from base_ on
  int64_t base_ = 0;
  int64_t consumedIn_ = 0;
  int64_t producedOut_ = 0;
};

}  // namespace

const FakeMedia::Stored* FakeMedia::stored(const std::filesystem::path& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

bool FakeMedia::takeWriteFailure() {
  if (failWrites_ <= 0) return false;
  --failWrites_;
  return true;
}

Result<std::unique_ptr<AacWriter>, MediaError> FakeMedia::createWriter(
    const std::filesystem::path& path, const WriterSettings& settings) {
  if (settings.sampleRate <= 0 || settings.bitRate <= 0) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "sample rate or bit rate"});
  }
  if (failCreates_ > 0) {
    --failCreates_;
    return tev::fail(MediaError{MediaErrorKind::Io, "open: scripted"});
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return tev::fail(MediaError{MediaErrorKind::Io, std::string("open: ") + std::strerror(errno)});
  ::fchmod(fd, 0600);
  ::close(fd);
  files_.erase(path);
  return std::unique_ptr<AacWriter>(std::make_unique<FakeWriter>(*this, path, settings.sampleRate));
}

Result<std::unique_ptr<AudioReader>, MediaError> FakeMedia::openReader(
    const std::filesystem::path& path) {
  const Stored* file = stored(path);
  if (file == nullptr) {
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    return tev::fail(exists ? MediaError{MediaErrorKind::Format, "open: not audio"}
                            : MediaError{MediaErrorKind::Io, "open: No such file or directory"});
  }
  return std::unique_ptr<AudioReader>(std::make_unique<FakeReader>(*file));
}

Result<std::unique_ptr<Resampler>, MediaError> FakeMedia::createResampler(
    const ResamplerSettings& settings) {
  if (!(settings.inputRate > 0) || settings.outputRate <= 0 || settings.inputChannels < 1) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "resampler settings"});
  }
  return std::unique_ptr<Resampler>(std::make_unique<LinearResampler>(settings));
}

}  // namespace tev::media
