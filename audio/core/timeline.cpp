#include "audio/core/timeline.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace TevAudio {

void Timeline::pause(double at) {
  if (stoppedAt || (!pauses.empty() && !pauses.back().end)) {
    return;
  }
  pauses.push_back(Pause{std::max(at, origin), std::nullopt});
}

void Timeline::resume(double at) {
  if (stoppedAt || pauses.empty() || pauses.back().end) {
    return;
  }
  pauses.back().end = std::max(at, pauses.back().start);
}

void Timeline::stop(double at) {
  if (stoppedAt) {
    return;
  }
  const double s = std::max(at, origin);
  if (!pauses.empty() && !pauses.back().end) {
    pauses.back().end = std::max(s, pauses.back().start);
  }
  stoppedAt = s;
}

double Timeline::elapsed(double at) const {
  double end = at;
  if (stoppedAt && *stoppedAt < at) {
    end = *stoppedAt;
  }
  if (end <= origin) {
    return 0;
  }
  double paused = 0;
  for (const Pause& pause : pauses) {
    if (pause.start >= end) {
      break;
    }
    const double pauseEnd = std::min(end, pause.end.value_or(end));
    if (pauseEnd - pause.start > 0) {
      paused += pauseEnd - pause.start;
    }
  }
  return std::max(0.0, end - origin - paused);
}

Timeline::Stretch Timeline::stretchAt(double at) const {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  if (at < origin) return {false, origin};
  if (stoppedAt && at >= *stoppedAt) return {false, kNever};
  for (const Pause& pause : pauses) {
    if (at < pause.start) return {true, pause.start};
    if (!pause.end) return {false, kNever};
    if (at < *pause.end) return {false, *pause.end};
  }
  return {true, stoppedAt.value_or(kNever)};
}

void SharedTimeline::replace(double origin) {
  std::lock_guard guard(lock);
  timeline.emplace(origin);
}

void SharedTimeline::change(void (Timeline::*operation)(double), double at) {
  std::lock_guard guard(lock);
  if (timeline) {
    ((*timeline).*operation)(at);
  }
}

void SharedTimeline::pause(double at) { change(&Timeline::pause, at); }

void SharedTimeline::resume(double at) { change(&Timeline::resume, at); }

void SharedTimeline::stop(double at) { change(&Timeline::stop, at); }

double SharedTimeline::elapsed(double at) {
  std::lock_guard guard(lock);
  return timeline ? timeline->elapsed(at) : 0.0;
}

Timeline::Stretch SharedTimeline::stretchAt(double at) {
  std::lock_guard guard(lock);
  return timeline ? timeline->stretchAt(at)
                  : Timeline::Stretch{true, std::numeric_limits<double>::infinity()};
}

bool SharedTimeline::hasTimeline() {
  std::lock_guard guard(lock);
  return timeline.has_value();
}

}  // namespace TevAudio
