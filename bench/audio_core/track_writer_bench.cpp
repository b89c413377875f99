// Track writer cost: CPU seconds spent per second of recorded audio (the writer's queue does
// all the work; the capture side is a ring write), and the time to close a 30-second segment
// (encoder drain, container index, read-back check, two fsyncs, manifest line).
//
// Usage: tev_audio_track_writer_bench [seconds of audio per rate] [segment closes to time]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/core/track_recorder.h"

namespace {

using TevAudio::TrackRecorder;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the writer's own queue thread, where encoding, resampling and file work happen.
double queueCpuSeconds(TrackRecorder& writer) {
  double seconds = 0;
  writer.queue().sync([&] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  });
  return seconds;
}

std::filesystem::path makeSessionDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tev-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Feeds a 440 Hz tone in 10 ms capture buffers with host-time marks, draining every 100 ms as
// the writer's timer would.
struct Feeder {
  double rate;
  double host = 1000.0;
  int64_t frames = 0;
  std::vector<float> block;

  std::vector<float> tone;  // one second, so the feeder's own cost stays out of the figures

  explicit Feeder(double r) : rate(r), block(static_cast<size_t>(std::ceil(r / 100))) {
    tone.resize(static_cast<size_t>(std::ceil(r)));
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / r));
    }
  }

  void feed(TrackRecorder& writer, TevAudio::CaptureRing& ring, double seconds) {
    const auto perBlock = static_cast<int64_t>(block.size());
    const auto total = static_cast<int64_t>(std::llround(seconds * rate));
    int64_t sinceDrain = 0;
    for (int64_t done = 0; done < total; done += perBlock) {
      const int64_t n = std::min(perBlock, total - done);
      const auto offset = static_cast<size_t>(frames % static_cast<int64_t>(rate / 2));
      ring.writeInterleaved(tone.data() + offset, 1, n,
                            static_cast<uint64_t>(std::llround(host * 1e9)));
      frames += n;
      host += static_cast<double>(n) / rate;
      sinceDrain += n;
      if (sinceDrain >= static_cast<int64_t>(rate / 10)) {
        writer.drainNow();
        sinceDrain = 0;
      }
    }
    writer.drainNow();
  }
};

std::shared_ptr<TrackRecorder> makeWriter(const std::filesystem::path& dir) {
  auto manifest = TevAudio::ManifestWriter::open(dir);
  auto timeline = std::make_shared<TevAudio::SharedTimeline>();
  timeline->replace(1000.0);
  auto writer =
      TrackRecorder::create({TevAudio::TrackKind::mic, dir, *manifest, timeline, nullptr,
                             std::make_shared<TevAudio::LevelMeter>(), 30.0,
                             TevAudio::SilenceDetection::off, nullptr, TevAudio::DrainTimer::off});
  if (!manifest || !writer) {
    std::fprintf(stderr, "cannot create the writer in %s\n", dir.c_str());
    std::exit(1);
  }
  return *writer;
}

void measureThroughput(double rate, double seconds) {
  const auto dir = makeSessionDir();
  auto writer = makeWriter(dir);
  auto ring = writer->attach(rate);
  Feeder feeder(rate);
  const double processBefore = processCpuSeconds();
  const double queueBefore = queueCpuSeconds(*writer);
  feeder.feed(*writer, *ring, seconds);
  writer->detach();
  const double queueCpu = queueCpuSeconds(*writer) - queueBefore;
  const double processCpu = processCpuSeconds() - processBefore;
  std::printf(
      "%8.0f Hz: %.0f s of audio: writer queue %.5f CPU s per audio s (%.3f %% of one "
      "core); whole process incl. ring writes %.3f %%\n",
      rate, seconds, queueCpu / seconds, 100.0 * queueCpu / seconds, 100.0 * processCpu / seconds);
  writer.reset();
  std::filesystem::remove_all(dir);
}

void measureSegmentClose(double rate, int closes) {
  const auto dir = makeSessionDir();
  auto writer = makeWriter(dir);
  Feeder feeder(rate);
  std::vector<double> millis;
  for (int i = 0; i < closes; ++i) {
    auto ring = writer->attach(rate);
    feeder.feed(*writer, *ring, 29.9);
    const auto before = std::chrono::steady_clock::now();
    writer->detach();  // closes the open segment
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count());
    feeder.host += 0.05;
  }
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, static_cast<size_t>(q * millis.size()))];
  };
  std::printf(
      "%8.0f Hz: closing a 30 s segment over %d closes: p50 %.2f ms, p99 %.2f ms, "
      "max %.2f ms\n",
      rate, closes, at(0.50), at(0.99), millis.back());
  writer.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 300.0;
  const int closes = argc > 2 ? std::atoi(argv[2]) : 50;
  for (const double rate : {48'000.0, 44'100.0}) {
    measureThroughput(rate, seconds);
  }
  for (const double rate : {48'000.0, 44'100.0}) {
    measureSegmentClose(rate, closes);
  }
  return 0;
}
