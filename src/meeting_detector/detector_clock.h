#pragma once

// The detector's clock: milliseconds since the detector started, counting the time the machine
// was suspended. CLOCK_MONOTONIC stands still during a suspend and CLOCK_BOOTTIME does not, so
// the growth of their difference is exactly the time spent suspended; a change of the wall clock
// touches neither.
#include <chrono>
#include <cstdint>

namespace tev_desktop_lib::meeting_detector {

// The two clock readings. Any thread.
class MeetingClock {
 public:
  virtual ~MeetingClock() = default;
  [[nodiscard]] virtual std::chrono::nanoseconds monotonic() = 0;  // CLOCK_MONOTONIC
  [[nodiscard]] virtual std::chrono::nanoseconds boottime() = 0;   // CLOCK_BOOTTIME
};

class SystemMeetingClock final : public MeetingClock {
 public:
  std::chrono::nanoseconds monotonic() override;
  std::chrono::nanoseconds boottime() override;
};

// Gaps up to this long are scheduling noise, not a suspend.
inline constexpr std::uint64_t kSleepGapThresholdMs = 10'000;

struct DetectorClock {
  std::uint64_t offset_ms = 0;  // every suspend gap counted so far
  std::chrono::nanoseconds started{};
  std::chrono::nanoseconds last_boottime{};
  std::chrono::nanoseconds last_monotonic{};

  [[nodiscard]] static DetectorClock starting_at(std::chrono::nanoseconds monotonic,
                                                 std::chrono::nanoseconds boottime);
};

struct ClockReading {
  std::uint64_t now = 0;
  bool slept = false;     // a gap over the threshold was counted
  std::uint64_t gap = 0;  // ms
};

// Takes the readings, counts a gap over the threshold into the clock and answers now. Pure.
[[nodiscard]] ClockReading measure_sleep_gap(DetectorClock& clock,
                                             std::chrono::nanoseconds monotonic,
                                             std::chrono::nanoseconds boottime);

// Now without measuring (for the instants of commands between passes).
[[nodiscard]] std::uint64_t detector_now(const DetectorClock& clock,
                                         std::chrono::nanoseconds monotonic);

}  // namespace tev_desktop_lib::meeting_detector
