#include "audio/live/timing_records.h"

#include <algorithm>
#include <cmath>

namespace TevAudio {

namespace {
constexpr double kQuietFloorDb = -90;
constexpr double kJoinSeconds = 0.001;
constexpr double kContinueSeconds = 0.05;
}  // namespace

void QuietTracker::update(double level, double seconds) {
  const double envelope = std::max(levelDb - releaseDbPerSecond * seconds, level);
  levelDb = envelope;
  const bool quiet = level < envelope - marginDb || level < kQuietFloorDb;
  lastWasQuiet = quiet;
  quietSeconds = quiet ? quietSeconds + seconds : 0;
}

void ActivityMap::record(bool active, double start, double seconds) {
  if (!active || !(seconds > 0)) return;
  const double end = start + seconds;
  if (!intervals_.empty() && start - intervals_.back().end <= kJoinSeconds) {
    intervals_.back().end = std::max(end, intervals_.back().end);
    return;
  }
  intervals_.push_back({start, end});
}

std::optional<double> ActivityMap::firstActive(double from, double to) const {
  const auto it = std::upper_bound(intervals_.begin(), intervals_.end(), from,
                                   [](double value, const Interval& i) { return value < i.end; });
  if (it == intervals_.end()) return std::nullopt;
  if (from >= it->start) return from;
  if (it->start <= to) return it->start;
  return std::nullopt;
}

void ActivityMap::prune(double before) {
  const auto it = std::find_if(intervals_.begin(), intervals_.end(),
                               [before](const Interval& i) { return i.end >= before; });
  intervals_.erase(intervals_.begin(), it);
}

void FeedTimeline::append(double seconds, double timelineStart) {
  if (!(seconds > 0)) return;
  if (!pieces_.empty() && !pieces_.back().frozen &&
      std::abs(pieces_.back().timelineStart + pieces_.back().duration - timelineStart) <=
          kContinueSeconds) {
    pieces_.back().duration += seconds;
  } else {
    pieces_.push_back({localEnd_, timelineStart, seconds, false});
  }
  localEnd_ += seconds;
}

void FeedTimeline::appendGap(double seconds) {
  if (!(seconds > 0)) return;
  if (!pieces_.empty() && pieces_.back().frozen && !std::isnan(pieces_.back().timelineStart)) {
    pieces_.back().duration += seconds;
  } else {
    double instant = 0;
    if (!pieces_.empty()) {
      const Piece& last = pieces_.back();
      instant = last.frozen ? last.timelineStart : last.timelineStart + last.duration;
    }
    pieces_.push_back({localEnd_, instant, seconds, true});
  }
  localEnd_ += seconds;
}

double FeedTimeline::map(double local) const {
  if (pieces_.empty()) return 0;
  if (local <= pieces_.front().localStart) return pieces_.front().timelineStart;
  std::size_t lo = 0;
  std::size_t hi = pieces_.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (local >= pieces_[mid].localStart) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const Piece& piece = pieces_[lo];
  if (piece.frozen) return piece.timelineStart;
  return piece.timelineStart + std::min(piece.duration, std::max(local - piece.localStart, 0.0));
}

void FeedTimeline::prune(double keep) {
  const double cut = localEnd_ - keep;
  for (std::size_t i = pieces_.size(); i-- > 0;) {
    if (pieces_[i].localStart + pieces_[i].duration < cut) {
      if (i > 0) pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

}  // namespace TevAudio
