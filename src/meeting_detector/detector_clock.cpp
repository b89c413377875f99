#include "meeting_detector/detector_clock.h"

#include <time.h>

namespace tev_desktop_lib::meeting_detector {
namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::uint64_t whole_ms(std::chrono::nanoseconds span) {
  if (span.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

std::chrono::nanoseconds SystemMeetingClock::monotonic() { return read_clock(CLOCK_MONOTONIC); }
std::chrono::nanoseconds SystemMeetingClock::boottime() { return read_clock(CLOCK_BOOTTIME); }

DetectorClock DetectorClock::starting_at(std::chrono::nanoseconds monotonic,
                                         std::chrono::nanoseconds boottime) {
  return DetectorClock{0, monotonic, boottime, monotonic};
}

ClockReading measure_sleep_gap(DetectorClock& clock, std::chrono::nanoseconds monotonic,
                               std::chrono::nanoseconds boottime) {
  const std::uint64_t boot_ms = whole_ms(boottime - clock.last_boottime);
  const std::uint64_t mono_ms = whole_ms(monotonic - clock.last_monotonic);
  const std::uint64_t gap = boot_ms > mono_ms ? boot_ms - mono_ms : 0;
  const bool slept = gap > kSleepGapThresholdMs;
  if (slept) clock.offset_ms += gap;
  clock.last_boottime = boottime;
  clock.last_monotonic = monotonic;
  return ClockReading{detector_now(clock, monotonic), slept, gap};
}

std::uint64_t detector_now(const DetectorClock& clock, std::chrono::nanoseconds monotonic) {
  return clock.offset_ms + whole_ms(monotonic - clock.started);
}

}  // namespace tev_desktop_lib::meeting_detector
