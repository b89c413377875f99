#pragma once

#include <optional>
#include <vector>

#include "audio/core/unfair_lock.h"

namespace TevAudio {

// The recording clock of one session in host seconds: elapsed time grows with host time while
// recording, stands still during a pause (also one still open) and after the stop, and never
// runs backwards for a later time.
struct Timeline {
  struct Pause {
    double start;
    std::optional<double> end;
  };

  double origin = 0;
  std::vector<Pause> pauses;
  std::optional<double> stoppedAt;

  explicit Timeline(double origin) : origin(origin) {}

  void pause(double at);
  void resume(double at);
  void stop(double at);
  [[nodiscard]] double elapsed(double at) const;
};

// The timeline shared by the recorder, the track writers and the elapsed-time entry point; every
// read and change happens under `lock`. Holds no timeline until the first recording starts.
class SharedTimeline {
 public:
  void replace(double origin);
  void pause(double at);
  void resume(double at);
  void stop(double at);
  // 0 without a timeline.
  [[nodiscard]] double elapsed(double at);
  [[nodiscard]] bool hasTimeline();

 private:
  // Applies one change to the timeline under the lock; nothing without a timeline.
  void change(void (Timeline::*operation)(double), double at);

  UnfairLock lock;
  std::optional<Timeline> timeline;
};

}  // namespace TevAudio
