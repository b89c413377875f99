#include "audio/core/drift_stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace TevAudio {
namespace {

// Samples the interpolation reads before and after the next output's position.
constexpr int64_t kBefore = 1;
constexpr int64_t kAfter = 2;

}  // namespace

DriftStretcher::DriftStretcher(double rate) : rate_(std::clamp(rate, 1e-6, 0.5)) {
  input_.reserve(static_cast<size_t>(kMaxInput + kBefore + kAfter + 2));
  // A stretch writes at most 1 / (1 - rate) outputs per input.
  out_.reserve(static_cast<size_t>(
      std::ceil(static_cast<double>(kMaxInput + kAfter + 2) / (1 - rate_)) + 2));
}

void DriftStretcher::stretch(int64_t frames) {
  pending_ += frames;
  if (remaining_ == 0) startStretch();
}

void DriftStretcher::startStretch() {
  if (pending_ == 0) return;
  making_ = pending_;
  pending_ = 0;
  distance_ = static_cast<int64_t>(std::ceil(static_cast<double>(std::llabs(making_)) / rate_));
  remaining_ = distance_;
  // Over `distance_` outputs the input advances by `making_` frames fewer than that.
  step_ = 1.0 - static_cast<double>(making_) / static_cast<double>(distance_);
}

float DriftStretcher::at(int64_t index) const {
  // Before the first sample and after the last one, the nearest sample stands in.
  const int64_t last = first_ + static_cast<int64_t>(input_.size()) - 1;
  return input_[static_cast<size_t>(std::clamp(index, first_, last) - first_)];
}

void DriftStretcher::emit(bool end) {
  // Outside a stretch an output is a sample as it came, so nothing is held back for it.
  while (whole_ < arrived_ &&
         (end || whole_ + kAfter < arrived_ || (remaining_ == 0 && fraction_ == 0))) {
    if (fraction_ == 0) {
      out_.push_back(at(whole_));
    } else {
      const float p0 = at(whole_ - 1);
      const float p1 = at(whole_);
      const float p2 = at(whole_ + 1);
      const float p3 = at(whole_ + 2);
      const auto t = static_cast<float>(fraction_);
      out_.push_back(
          p1 + 0.5f * t *
                   (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0))));
    }
    if (remaining_ > 0) {
      fraction_ += step_;
      if (--remaining_ == 0) {
        // The stretch is made: the position is on a whole sample again.
        fraction_ = std::round(fraction_);
        startStretch();
      }
    } else {
      fraction_ += 1;
    }
    const double whole = std::floor(fraction_);
    whole_ += static_cast<int64_t>(whole);
    fraction_ -= whole;
  }
}

const std::vector<float>& DriftStretcher::process(const float* samples, int64_t count) {
  out_.clear();
  count = std::clamp<int64_t>(count, 0, kMaxInput);
  input_.insert(input_.end(), samples, samples + count);
  arrived_ += count;
  emit(false);
  // Keep only what the next outputs still read.
  const int64_t keepFrom = std::clamp(whole_ - kBefore, first_, arrived_);
  input_.erase(input_.begin(), input_.begin() + (keepFrom - first_));
  first_ = keepFrom;
  return out_;
}

const std::vector<float>& DriftStretcher::flush(int64_t& unmade) {
  out_.clear();
  unmade = pending_;
  if (remaining_ > 0) {
    unmade += std::llround(static_cast<double>(making_) * static_cast<double>(remaining_) /
                           static_cast<double>(distance_));
  }
  remaining_ = 0;
  pending_ = 0;
  fraction_ = 0;
  if (!input_.empty()) emit(true);
  input_.clear();
  first_ = 0;
  arrived_ = 0;
  whole_ = 0;
  step_ = 1;
  return out_;
}

}  // namespace TevAudio
