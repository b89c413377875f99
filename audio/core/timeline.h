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

  // Whether audio captured at a host time belongs to the recording (from the start on, outside
  // every pause, before the stop), and the host time at which that next changes (infinity when
  // it cannot change any more or not yet known, as for a pause still open).
  struct Stretch {
    bool recorded;
    double until;
  };

  double origin = 0;
  std::vector<Pause> pauses;
  std::optional<double> stoppedAt;

  explicit Timeline(double origin) : origin(origin) {}

  void pause(double at);
  void resume(double at);
  void stop(double at);
  [[nodiscard]] double elapsed(double at) const;
  [[nodiscard]] Stretch stretchAt(double at) const;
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
  // Everything is recorded without a timeline.
  [[nodiscard]] Timeline::Stretch stretchAt(double at);
  [[nodiscard]] bool hasTimeline();

 private:
  // Applies one change to the timeline under the lock; nothing without a timeline.
  void change(void (Timeline::*operation)(double), double at);

  UnfairLock lock;
  std::optional<Timeline> timeline;
};

}  // namespace TevAudio
