// Time per 4,096-frame write into a capture ring, the real-time callback's whole job.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/core/capture_ring.h"
#include "audio/core/level_meter.h"

namespace {

using TevAudio::CaptureRing;

// Empties the ring when the next write would not fit; only that rare read is left out of the
// timing.
void drainIfNeeded(benchmark::State& state, CaptureRing& ring, std::vector<float>& sink,
                   std::vector<CaptureRing::Mark>& marks, int64_t& pending) {
  if (pending + 4096 > ring.capacity()) {
    state.PauseTiming();
    marks.clear();
    (void)ring.read(sink.data(), static_cast<int64_t>(sink.size()), marks);
    pending = 0;
    state.ResumeTiming();
  }
}

void BM_RingWriteInterleaved(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  CaptureRing ring(std::make_shared<TevAudio::LevelMeter>(), 48'000, 10);
  std::vector<float> input(static_cast<size_t>(4096 * channels), 0.25f);
  std::vector<float> sink(static_cast<size_t>(ring.capacity()));
  std::vector<CaptureRing::Mark> marks;
  marks.reserve(CaptureRing::kMarkCapacity);
  int64_t pending = 0;
  uint64_t host = 1;
  for (auto _ : state) {
    ring.writeInterleaved(input.data(), channels, 4096, host);
    host += 85'333'333;
    pending += 4096;
    drainIfNeeded(state, ring, sink, marks, pending);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_RingWriteInterleaved)->Arg(1)->Arg(2);

void BM_RingWriteBufferList(benchmark::State& state) {
  CaptureRing ring(std::make_shared<TevAudio::LevelMeter>(), 48'000, 10);
  std::vector<float> stereo(2 * 4096, 0.25f);
  const TevAudio::CaptureBuffer list[] = {{2, 2 * 4096 * sizeof(float), stereo.data()}};
  std::vector<float> sink(static_cast<size_t>(ring.capacity()));
  std::vector<CaptureRing::Mark> marks;
  marks.reserve(CaptureRing::kMarkCapacity);
  int64_t pending = 0;
  for (auto _ : state) {
    ring.writeBufferList(list, 0, 4096, 1);
    pending += 4096;
    drainIfNeeded(state, ring, sink, marks, pending);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_RingWriteBufferList);

}  // namespace

BENCHMARK_MAIN();
