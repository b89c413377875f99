// The idle detector's cost: detection on, signed in, nothing on the microphone. Runs the real
// detector task with real snapshots of the sound server for the given seconds (default 600) and
// prints the process's CPU time as a share of one core. Run inside scripts/test-env.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "meeting_detector/meeting_detector.h"
#include "tests/meeting_detector/meeting_fakes.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tev_desktop_lib;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  tev::runtime::Runtime runtime(2, 2);
  auto state = std::make_shared<lib::MeetingState>();
  auto host = std::make_unique<meeting_detector::testing_support::FakeMeetingHost>();
  host->real_snapshot = true;
  auto* counts = host.get();
  auto detector = std::make_shared<meeting_detector::MeetingDetector>(
      state, std::move(host), std::make_unique<meeting_detector::SystemMeetingClock>(), runtime);
  // Warm up: the first snapshot connects to the server.
  runtime.spawn(detector->run());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu_start = cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  int snapshots_start = 0;
  {
    std::lock_guard lock(counts->mutex);
    snapshots_start = counts->snapshots;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_seconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  int snapshots = 0;
  {
    std::lock_guard lock(counts->mutex);
    snapshots = counts->snapshots - snapshots_start;
  }
  std::printf("idle detector: %.1f s wall, %.4f s CPU, %.4f %% of one core, %d snapshots\n", wall,
              cpu, 100.0 * cpu / wall, snapshots);
  runtime.shutdown();
  return 0;
}
