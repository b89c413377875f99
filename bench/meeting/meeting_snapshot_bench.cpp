// One tev_meeting_snapshot on the sound server while 20 client streams run: 10 programs named
// like meeting applications and browsers recording from the microphone, 10 playing.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/meeting/renamed_recorder.h"
#include "tests/support/temp_dir.h"
#include "tev_audio.h"

namespace {

void BM_MeetingSnapshot20Streams(benchmark::State& state) {
  tev::test::TempDir temp;
  const char* names[] = {"zoom",    "slack",  "chrome", "firefox", "teams",
                         "discord", "msedge", "brave",  "opera",   "vivaldi"};
  std::vector<std::unique_ptr<tev::test::RenamedRecorder>> clients;
  for (const char* name : names) {
    clients.push_back(std::make_unique<tev::test::RenamedRecorder>(
        temp.path(), std::string(name) + "-rec", std::vector<std::string>{"--record", "--raw"}));
    clients.push_back(std::make_unique<tev::test::RenamedRecorder>(
        temp.path(), name, std::vector<std::string>{"--playback", "--raw", "/dev/zero"}));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // every stream connected
  std::vector<char> buffer(8192);
  int32_t length = 0;
  for (auto _ : state) {
    length = tev_meeting_snapshot(buffer.data(), static_cast<int32_t>(buffer.size()), 0);
    benchmark::DoNotOptimize(length);
  }
  state.counters["bytes"] = length;
}
BENCHMARK(BM_MeetingSnapshot20Streams)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
