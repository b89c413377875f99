// The microphone's capture path in simulated time: the real sample clock and stamper, the ring
// they write and the track writer that holds it back and writes the track, fed the way a sound
// server delivers (steady pieces, stalls after which a device hands over what it kept, late
// deliveries that catch up, first figures that are off). Every frame of the track is measured
// against where it was captured: the source's samples count its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/capture/ring_sink.h"
#include "audio/core/event_queue.h"
#include "audio/core/input_mixer.h"
#include "audio/core/level_meter.h"
#include "audio/core/segment_manifest.h"
#include "audio/core/timeline.h"
#include "audio/core/track_recorder.h"
#include "platform/audio/capture_stamper.h"
#include "tests/audio/temp_dir.h"

namespace TevAudio {
namespace {

constexpr double kRate = 48'000;
constexpr int64_t kMs = 1'000'000;
// Host nanoseconds at which the source captured its frame 0; the recording began a second
// before.
constexpr int64_t kStart = 1'000'000 * kMs;
constexpr double kOriginSeconds = static_cast<double>(kStart) / 1e9 - 1.0;
constexpr double kAllowedMs = 40;

// Segments kept in memory: what the writer wrote, sample for sample.
class MemoryMedia final : public tev::media::Media {
 public:
  tev::Result<std::unique_ptr<tev::media::AacWriter>, tev::media::MediaError> createWriter(
      const std::filesystem::path& path, const tev::media::WriterSettings&) override {
    std::lock_guard guard(mutex_);
    return std::unique_ptr<tev::media::AacWriter>(std::make_unique<Writer>(files_[path.string()]));
  }
  tev::Result<std::unique_ptr<tev::media::AudioReader>, tev::media::MediaError> openReader(
      const std::filesystem::path& path) override {
    std::lock_guard guard(mutex_);
    return std::unique_ptr<tev::media::AudioReader>(
        std::make_unique<Reader>(static_cast<int64_t>(files_[path.string()].size())));
  }
  tev::Result<std::unique_ptr<tev::media::Resampler>, tev::media::MediaError> createResampler(
      const tev::media::ResamplerSettings&) override {
    return tev::fail(tev::media::MediaError{tev::media::MediaErrorKind::InvalidArgument, "48k"});
  }
  const std::vector<float>& file(const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    return files_[path.string()];
  }

 private:
  class Writer final : public tev::media::AacWriter {
   public:
    explicit Writer(std::vector<float>& samples) : samples_(samples) {}
    tev::Result<void, tev::media::MediaError> write(std::span<const float> samples) override {
      samples_.insert(samples_.end(), samples.begin(), samples.end());
      return {};
    }
    tev::Result<void, tev::media::MediaError> finish() override { return {}; }
    int64_t framesWritten() const override { return static_cast<int64_t>(samples_.size()); }

   private:
    std::vector<float>& samples_;
  };
  class Reader final : public tev::media::AudioReader {
   public:
    explicit Reader(int64_t length) : length_(length) {}
    int sampleRate() const override { return 48'000; }
    int64_t lengthFrames() const override { return length_; }
    tev::Result<size_t, tev::media::MediaError> read(std::span<float>) override { return 0; }

   private:
    int64_t length_;
  };
  std::mutex mutex_;
  std::map<std::string, std::vector<float>> files_;
};

// What the server does to the stream. Times are seconds of the source.
struct Pattern {
  // Handed over in pieces of this much audio, as soon as each is captured.
  int64_t deliveryMs = 10;
  // The server stands still for `seconds` from `at`: nothing is delivered meanwhile. The device
  // keeps the first `kept` seconds of it and loses the rest; when the server goes on it hands
  // over what was kept in one read, or in quick pieces each read before the next (all before
  // the first fresh piece is due). For 1.5 s
  // after, its figures call the audio as old as the stall was long.
  struct Stall {
    double at = 0;
    double seconds = 0;
    double kept = 0;
    bool inPieces = false;
    // The last piece before the stall comes this much late: the server slows into it.
    int64_t lateLastMs = 0;
    // After what was kept, the first fresh piece holds only what the device captured in this
    // long since it went on, shorter than a usual piece.
    int64_t freshFirstMs = 0;
    // The server hands over only the first `firstPartMs` of what was kept, stands still
    // `secondPauseMs` more (the device, read again, keeps all of that), then hands over the
    // rest of what was kept and what came meanwhile in quick pieces.
    int64_t firstPartMs = 0;
    int64_t secondPauseMs = 0;
    // The server reads the device again when the stall ends (nothing is lost from then on), but
    // what it kept reaches the stream this much later (a busy machine): the fresh pieces due
    // meanwhile come right behind it.
    int64_t reachesLateMs = 0;
  };
  std::vector<Stall> stalls;
  // From `lateAt` for `lateSeconds` every piece comes `lateMs` late; then the server catches up
  // at once. Nothing is lost.
  double lateAt = 0;
  double lateSeconds = 0;
  int64_t lateMs = 0;
  // From `dropsAt` for `dropsSeconds`, every `dropsEvery` seconds the server drops `dropMs` of
  // the device's audio (a busy server missing a quantum) and goes on at once.
  double dropsAt = 0;
  double dropsSeconds = 0;
  double dropsEvery = 0;
  int64_t dropMs = 0;
  // The first figure calls the first audio this much older (younger, when negative) than it is.
  int64_t firstFigureMs = 0;
  // The device's clock runs this many parts per million fast (slow, when negative) against the
  // host's: it captures that many more (fewer) frames a host second.
  double clockPpm = 0;
  // Each piece comes up to this much later than due, by no pattern (a busy server's wakeups).
  int64_t scatterMs = 0;
  // How long after its last frame was captured a piece is handed over.
  int64_t handOverMs = 3;
  // The stream is stopped (a stop, a pause, a device change: the stream ends) this long after
  // the source's last stall or lateness ends, or at `seconds` when nothing happens.
  double endAfter = 5.5;
  double seconds = 8;
};

struct Outcome {
  double worstErrorMs = 0;  // a written frame against where it was captured
  int64_t framesOff = 0;    // written more than 40 ms from where they were captured
  double errorAtEndMs = 0;
  // Silence outside the stretches that went missing (each widened by 40 ms), at its longest.
  double straySilenceMs = 0;
  int64_t deliveredFrames = 0;
  int64_t writtenFrames = 0;  // of the delivered ones
  int64_t missingFrames = 0;
  double silenceMs = 0;
  // Of a stretch that went missing, what is not silence where it went missing (within 40 ms),
  // at its most.
  double unplacedMs = 0;
};

// Frames the device captures a host second.
double deviceRate(const Pattern& p) { return kRate * (1 + p.clockPpm * 1e-6); }
int64_t hostAt(const Pattern& p, int64_t frame) {
  return kStart + std::llround(static_cast<double>(frame) * 1e9 / deviceRate(p));
}
// The host second, after the source's frame 0, at which the device captured `frame`.
double secondOf(const Pattern& p, int64_t frame) {
  return static_cast<double>(hostAt(p, frame) - kStart) / 1e9;
}
int64_t frameAt(const Pattern& p, int64_t host) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(host - kStart) * deviceRate(p) / 1e9));
}

struct Read {
  int64_t at;
  int64_t from;
  int64_t frames;
  int64_t queuedAfter;
  int64_t figureErrorNanos;  // how much older than it is the figure calls the audio
};

// The reads a server makes of the source, in order.
std::vector<Read> schedule(const Pattern& p, int64_t& endHost,
                           std::vector<std::pair<double, double>>& missing) {
  std::vector<Read> reads;
  const int64_t piece = p.deliveryMs * 48;
  const int64_t handOver = p.handOverMs * kMs;
  double lastEvent = 0;
  for (const Pattern::Stall& stall : p.stalls)
    lastEvent = std::max(lastEvent, stall.at + stall.seconds);
  if (p.lateSeconds > 0) lastEvent = std::max(lastEvent, p.lateAt + p.lateSeconds);
  if (p.dropsSeconds > 0) lastEvent = std::max(lastEvent, p.dropsAt + p.dropsSeconds);
  double nextDrop = p.dropsEvery > 0 ? p.dropsAt : 1e9;
  const double endSeconds = lastEvent > 0 ? lastEvent + p.endAfter : p.seconds;
  const int64_t endFrame = std::llround(endSeconds * kRate);
  size_t nextStall = 0;
  int64_t staleUntil = 0;
  int64_t staleNanos = 0;
  int64_t frame = 0;
  int64_t last = 0;
  const int64_t lateFrom = kStart + std::llround(p.lateAt * 1e9);
  const int64_t lateUntil = lateFrom + std::llround(p.lateSeconds * 1e9);
  while (frame < endFrame) {
    if (static_cast<double>(frame) / kRate >= nextDrop) {
      const int64_t dropped = p.dropMs * 48;
      missing.emplace_back(secondOf(p, frame), secondOf(p, frame + dropped));
      frame += dropped;
      nextDrop += p.dropsEvery;
      if (nextDrop >= p.dropsAt + p.dropsSeconds) nextDrop = 1e9;
      continue;
    }
    const int64_t n = std::min(piece, endFrame - frame);
    int64_t due = hostAt(p, frame + n) + handOver;
    if (nextStall < p.stalls.size()) {
      const Pattern::Stall& stall = p.stalls[nextStall];
      const int64_t from = kStart + std::llround(stall.at * 1e9);
      const int64_t until = from + std::llround(stall.seconds * 1e9);
      if (due >= from) {
        ++nextStall;
        // What the device kept from the first frame not yet handed over; the rest it lost.
        const int64_t resumed = frameAt(p, until);
        const int64_t keptEnd =
            std::min<int64_t>(frame + std::llround(stall.kept * kRate), resumed);
        if (keptEnd < resumed) {
          missing.emplace_back(secondOf(p, keptEnd), secondOf(p, resumed));
        }
        staleUntil = until + 1'500 * kMs;
        staleNanos = std::llround(stall.seconds * 1e9);
        // Quick pieces are all handed over before the first fresh piece is due: fresh audio
        // handed over within the same run cannot be told from what was kept (the clock takes
        // as much of a run's end as the run took to come for fresh).
        const int64_t pieces = (keptEnd - frame + piece - 1) / piece;
        const int64_t spacing =
            pieces > 0 ? std::min<int64_t>(200'000, (p.deliveryMs - 2) * kMs / pieces) : 0;
        int64_t at = until + handOver + stall.reachesLateMs * kMs;
        if (stall.firstPartMs > 0) {
          // What the second hand-over brings: the rest of what was kept, and what the device
          // captured while the server stood still again.
          const int64_t first = std::min(stall.firstPartMs * 48, keptEnd - frame);
          reads.push_back({at, frame, first, 0, staleNanos});
          at += stall.secondPauseMs * kMs;
          const int64_t freshEnd = frameAt(p, until + stall.secondPauseMs * kMs);
          std::vector<std::pair<int64_t, int64_t>> parts{{frame + first, keptEnd},
                                                         {resumed, freshEnd}};
          for (const auto& [partFrom, partTo] : parts) {
            for (int64_t f = partFrom; f < partTo; f += piece) {
              reads.push_back({at, f, std::min(piece, partTo - f), 0, staleNanos});
              at += 100'000;
            }
          }
          last = std::max(last, at);
          frame = freshEnd;
          continue;
        }
        for (int64_t f = frame; f < keptEnd; f += piece) {
          const int64_t m = std::min(piece, keptEnd - f);
          reads.push_back({at, f, m, stall.inPieces ? 0 : keptEnd - f - m, staleNanos});
          if (stall.inPieces) at += spacing;
        }
        last = std::max(last, at);
        frame = resumed;
        if (stall.freshFirstMs > 0) {
          const int64_t m = stall.freshFirstMs * 48;
          at = std::max(last, until + stall.freshFirstMs * kMs + handOver);
          reads.push_back({at, frame, m, 0, staleNanos});
          last = at;
          frame += m;
        }
        continue;
      }
      if (due + p.deliveryMs * kMs >= from) due += stall.lateLastMs * kMs;
    }
    if (due >= lateFrom && due < lateUntil) due = std::min(due + p.lateMs * kMs, lateUntil);
    // A busy machine hands pieces over up to 2 ms later than due, or as scattered as asked.
    const uint64_t draw = static_cast<uint64_t>(frame / piece) * 2'654'435'761u % 1'000'003u;
    const int64_t scatter = p.scatterMs * static_cast<int64_t>(draw) / 1'000'003 * kMs;
    const int64_t at = std::max(last, due + (frame / piece % 3) * kMs + scatter);
    last = at;
    int64_t figure = (frame / piece % 5 - 2) * kMs + (at < staleUntil ? staleNanos : 0);
    if (frame == 0) figure += p.firstFigureMs * kMs;
    reads.push_back({at, frame, n, 0, figure});
    frame += n;
  }
  endHost = last + kMs;
  return reads;
}

// Which track's path the stream takes: the microphone's ring and writer, or one input of the
// system track's mixer, judged by the same times.
enum class Path { microphone, mixed };

Outcome run(const Pattern& p, Path path = Path::microphone) {
  TempDir dir;
  auto manifest = ManifestWriter::open(dir.path());
  EXPECT_TRUE(manifest);
  auto timeline = std::make_shared<SharedTimeline>();
  timeline->replace(kOriginSeconds);
  auto media = std::make_shared<MemoryMedia>();
  EventQueue events;
  auto created = TrackRecorder::create({TrackKind::mic, dir.path(), *manifest, timeline, &events,
                                        std::make_shared<LevelMeter>(), 30.0, SilenceDetection::off,
                                        media, DrainTimer::off});
  EXPECT_TRUE(created);
  std::shared_ptr<TrackRecorder> writer = *created;
  // The mixer's line, with the host second of its first frame: the recording began a second
  // before the source's frame 0.
  InputMixer mixer(nullptr, kRate, kOriginSeconds, TrackRecorder::kMixHoldSeconds,
                   TrackRecorder::kMixSettleSeconds, TrackRecorder::kMixSilenceHoldSeconds);
  std::vector<float> line;
  const InputMixer::Emit emit = [&](const float* samples, int64_t count, double) {
    line.insert(line.end(), samples, samples + count);
  };
  std::shared_ptr<CaptureRing> input;
  std::unique_ptr<RingSink> sink;
  if (path == Path::microphone) {
    sink = std::make_unique<RingSink>(writer->attach(kRate), TrackRecorder::kHoldBackSeconds);
  } else {
    input = mixer.addInput(static_cast<double>(kStart - 20 * kMs) / 1e9);
    sink = std::make_unique<RingSink>(input, TrackRecorder::kMixHoldSeconds);
  }
  tev::audio::CaptureStamper stamper({kRate, 1});
  stamper.start(sink.get(), static_cast<uint64_t>(kStart - 20 * kMs));

  Outcome outcome;
  std::vector<std::pair<double, double>> missing;
  int64_t endHost = 0;
  const std::vector<Read> reads = schedule(p, endHost, missing);
  std::vector<float> samples;
  int64_t nextDrain = kStart + 100 * kMs;
  for (const Read& read : reads) {
    while (nextDrain <= read.at) {
      if (path == Path::microphone) {
        writer->drainNow(TrackRecorder::Hold::back);
      } else {
        mixer.mix(static_cast<double>(nextDrain) / 1e9, false, emit);
      }
      nextDrain += 100 * kMs;
    }
    samples.resize(static_cast<size_t>(read.frames));
    for (int64_t i = 0; i < read.frames; ++i) {
      samples[static_cast<size_t>(i)] = static_cast<float>(read.from + i + 1);
    }
    const int64_t age = read.at - hostAt(p, read.from) + read.figureErrorNanos;
    stamper.deliver(samples.data(), read.frames, static_cast<uint64_t>(read.at),
                    static_cast<uint64_t>(std::max<int64_t>(age, 0)), read.queuedAfter);
    outcome.deliveredFrames += read.frames;
  }
  // The stream ends, then its writer lets go of its source: a stop, a pause and a device change
  // all end a capture so.
  stamper.finish();
  // What the track holds, piece by piece: each from its second after the source's frame 0.
  std::vector<std::pair<double, const std::vector<float>*>> pieces;
  if (path == Path::mixed) {
    const double end = static_cast<double>(endHost) / 1e9;
    mixer.removeInput(input, end, emit);
    mixer.mix(end, true, emit);
    pieces.emplace_back(-1.0, &line);
  }
  writer->close();
  std::ifstream in(dir.path() / "segments.jsonl");
  std::stringstream content;
  content << in.rdbuf();
  for (const SegmentRecord& record : readSegmentManifest(content.str())) {
    pieces.emplace_back(static_cast<double>(record.offsetMs) / 1000 - 1.0,
                        &media->file(dir.path() / record.file));
  }

  double silentFrom = -1;
  double lastT = 0;
  std::vector<std::pair<double, double>> silent;
  const auto closeSilence = [&](double until) {
    // The mix's line runs from the recording's start to its stop: what lies before the first
    // audio and after the last is no silence inside it.
    if (silentFrom < 0 || outcome.writtenFrames == 0 || until <= silentFrom) {
      silentFrom = -1;
      return;
    }
    outcome.silenceMs += (until - silentFrom) * 1000;
    silent.emplace_back(silentFrom, until);
    double stray = (until - silentFrom) * 1000;
    for (const auto& [from, to] : missing) {
      const double outside = std::max(0.0, (from - kAllowedMs / 1000) - silentFrom) +
                             std::max(0.0, until - (to + kAllowedMs / 1000));
      stray = std::min(stray, outside * 1000);
    }
    outcome.straySilenceMs = std::max(outcome.straySilenceMs, stray);
    silentFrom = -1;
  };
  for (const auto& [offset, piece] : pieces) {
    const std::vector<float>& written = *piece;
    for (size_t i = 0; i < written.size(); ++i) {
      const double t = offset + static_cast<double>(i) / kRate;
      if (written[i] == 0.0f) {
        if (silentFrom < 0) silentFrom = t;
        continue;
      }
      // The writer stretches audio by a hair through a filter that rings at the edges of
      // silence: a frame that follows on from neither neighbour is no position.
      const bool followsPrevious = i > 0 && std::fabs(written[i] - written[i - 1] - 1.0f) <= 1.0f;
      const bool leadsNext =
          i + 1 < written.size() && std::fabs(written[i + 1] - written[i] - 1.0f) <= 1.0f;
      if (!followsPrevious && !leadsNext) continue;
      closeSilence(t);
      const double captured = secondOf(p, static_cast<int64_t>(std::round(written[i])) - 1);
      const double errorMs = (t - captured) * 1000;
      outcome.worstErrorMs = std::max(outcome.worstErrorMs, std::fabs(errorMs));
      if (std::fabs(errorMs) > kAllowedMs) ++outcome.framesOff;
      outcome.errorAtEndMs = errorMs;
      ++outcome.writtenFrames;
      lastT = t;
    }
  }
  closeSilence(lastT);
  for (const auto& [from, to] : missing) {
    outcome.missingFrames += std::llround((to - from) * kRate);
    double placed = 0;
    for (const auto& [silenceFrom, silenceTo] : silent) {
      placed += std::max(0.0, std::min(silenceTo, to + kAllowedMs / 1000) -
                                  std::max(silenceFrom, from - kAllowedMs / 1000));
    }
    outcome.unplacedMs = std::max(outcome.unplacedMs, (to - from - placed) * 1000);
  }
  return outcome;
}

struct Row {
  std::string name;
  std::vector<std::pair<std::string, Pattern>> cases;
  // How far from where it was captured the last frame may be; 0: not asked.
  double endOffsetMs = 0;
  Path path = Path::microphone;
  // Silence outside what went missing (each stretch widened by 40 ms), at its longest.
  double strayMs = 0.5;
  // Of each stretch that went missing, how much may be no silence where it went missing (within
  // 40 ms): what the writer's stretching towards a device's clock takes of its edges, unless a
  // row says why it is more.
  double unplacedMs = 2;
};

// A first figure that calls the first audio 60-300 ms older (stale) or younger than it is.
void addFirstFigureRows(std::vector<Row>& rows, Path path) {
  const std::string prefix = path == Path::mixed ? "system: " : "";
  for (const int sign : {1, -1}) {
    Row row{
        prefix + (sign > 0 ? "first figure stale by 60-300 ms" : "first figure young by 60-300 ms"),
        {},
        0,
        path};
    for (const int64_t ms : {60, 100, 200, 300}) {
      Pattern p;
      p.firstFigureMs = sign * ms;
      // A server that holds 0.32 s before it hands a piece over: a young figure is not caught by
      // the audio the piece holds.
      p.handOverMs = 320;
      row.cases.emplace_back(std::to_string(ms) + " ms", p);
    }
    rows.push_back(row);
  }
}

void sweep(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    double worst = 0;
    double worstUnplaced = 0;
    std::string worstCase;
    for (const auto& [name, pattern] : row.cases) {
      SCOPED_TRACE(name);
      const Outcome o = run(pattern, row.path);
      if (o.worstErrorMs >= worst) {
        worst = o.worstErrorMs;
        worstCase = name;
      }
      worstUnplaced = std::max(worstUnplaced, o.unplacedMs);
      EXPECT_LE(o.worstErrorMs, kAllowedMs) << "every delivered frame near where it was captured";
      EXPECT_LE(o.straySilenceMs, row.strayMs) << "silence only where audio went missing";
      EXPECT_NEAR(o.silenceMs, static_cast<double>(o.missingFrames) / 48, kAllowedMs)
          << "and what went missing is silence";
      EXPECT_LE(o.unplacedMs, row.unplacedMs) << "each stretch silence where it went missing";
      // Stretched or squeezed towards the stamps by a hair where less than the deadband went
      // missing, and by the device clock's drift; what a hold lost would be seconds.
      EXPECT_LE(std::llabs(o.deliveredFrames - o.writtenFrames),
                960 + std::llround(static_cast<double>(o.deliveredFrames) *
                                   std::fabs(pattern.clockPpm) * 1e-6))
          << "every delivered frame written, also those held at the end";
      if (row.endOffsetMs > 0) {
        EXPECT_LE(std::fabs(o.errorAtEndMs), row.endOffsetMs) << "no offset left";
      }
    }
    std::printf("%-58s worst %6.1f ms (%s), unplaced %4.1f ms\n", row.name.c_str(), worst,
                worstCase.c_str(), worstUnplaced);
  }
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// A server's stall of any length the device kept any part of: what was kept stays where it was
// captured, what was lost is silence in its place, and the audio after it is at its own time.
TEST(CaptureClockSweep, StallsOfEveryLengthTheDeviceKeptAnyPartOf) {
  std::vector<Row> rows;
  for (const double kept : {0.0, 0.05, 0.3, 0.7, 1.0}) {
    Row row{"stall 0.1-3.0 s, device kept " + seconds(kept), {}};
    for (int tenth = 1; tenth <= 30; ++tenth) {
      Pattern p;
      p.stalls = {{2.0, tenth / 10.0, kept, tenth % 2 == 0}};
      // Stopped soon after the stall, while its judgement is held, or long after.
      p.endAfter = tenth % 3 == 0 ? 0.8 : 5.5;
      row.cases.emplace_back("stall " + seconds(tenth / 10.0), p);
    }
    rows.push_back(row);
  }
  sweep(rows);
}

// A second stall soon after the first, and pieces of other sizes.
TEST(CaptureClockSweep, SecondStallsAndDeliverySizes) {
  std::vector<Row> rows;
  for (const double kept : {0.0, 0.3, 0.7}) {
    Row row{"1.0 s stall, a 0.6 s one 0.1-1.0 s after, kept " + seconds(kept), {}};
    for (int tenth = 1; tenth <= 10; ++tenth) {
      Pattern p;
      p.stalls = {{2.0, 1.0, kept, false}, {3.0 + tenth / 10.0, 0.6, kept, true}};
      row.cases.emplace_back("after " + seconds(tenth / 10.0), p);
    }
    rows.push_back(row);
  }
  for (const int64_t ms : {10, 20, 100, 170}) {
    Row row{"pieces of " + std::to_string(ms) + " ms, stalls 0.2-2.6 s kept 0-1 s", {}};
    for (const double stall : {0.2, 0.6, 1.0, 1.4, 2.6}) {
      for (const double kept : {0.0, 0.05, 0.3, 1.0}) {
        // Less kept than about one piece is taken as fresh audio (shown below).
        if (kept * 1000 <= static_cast<double>(ms + 20)) continue;
        Pattern p;
        p.deliveryMs = ms;
        p.stalls = {{2.0, stall, kept, false}};
        row.cases.emplace_back("stall " + seconds(stall) + " kept " + seconds(kept), p);
      }
    }
    Pattern steady;
    steady.deliveryMs = ms;
    row.cases.emplace_back("steady", steady);
    rows.push_back(row);
  }
  sweep(rows);
}

// A stall's backlog followed at once by another stall: what went missing in the first stays
// between the two backlogs, and what came after it is not moved by the second. And a server that
// hands over part of its backlog, stands still again a while, then hands over the rest with what
// came meanwhile: the audio captured since the first hand-over is fresh, after the silence.
TEST(CaptureClockSweep, BacklogsFollowedAtOnceByAnotherStall) {
  std::vector<Row> rows;
  for (const bool inPieces : {false, true}) {
    Row row{std::string("a 1.2-2.0 s stall kept 0.7 s, then at once a 1.0-2.0 s one") +
                (inPieces ? ", in pieces" : ""),
            {}};
    // Handed over in pieces, what went missing between the two backlogs is placed a piece off.
    if (inPieces) row.unplacedMs = 10;
    for (const double first : {1.2, 1.6, 2.0}) {
      for (const double second : {1.0, 1.5, 2.0}) {
        for (const double between : {0.0, 0.03, 0.1}) {
          Pattern p;
          p.stalls = {{2.0, first, 0.7, inPieces}, {2.0 + first + between, second, 0.7, inPieces}};
          row.cases.emplace_back(
              seconds(first) + ", " + seconds(between) + " later " + seconds(second), p);
        }
      }
    }
    rows.push_back(row);
  }
  {
    Row row{"a stall kept 0.7 s handed over in two parts around a 0.1-0.6 s pause", {}};
    for (const double stall : {0.9, 1.1, 1.5}) {
      for (const int64_t firstPart : {100, 400}) {
        for (const int64_t pause : {100, 370, 600}) {
          Pattern p;
          p.stalls = {{2.0, stall, 0.7, false}};
          p.stalls[0].firstPartMs = firstPart;
          p.stalls[0].secondPauseMs = pause;
          row.cases.emplace_back(seconds(stall) + ", " + std::to_string(firstPart) + " ms, then " +
                                     std::to_string(pause) + " ms still",
                                 p);
        }
      }
    }
    rows.push_back(row);
  }
  sweep(rows);
}

// A server that went on reading the device when a stall ended, whose stream gets what the device
// kept a few milliseconds later (a busy machine): the device's next piece then comes sooner after
// the backlog than its own length, yet it is fresh audio, after the silence. (Later than one
// piece, the fresh pieces come in the same read as the backlog and cannot be told from what the
// device kept: the clock takes as much of a run's end as the run took to come for fresh.)
TEST(CaptureClockSweep, ABacklogThatReachesTheStreamLate) {
  Row row{"a 0.9-2.0 s stall kept 0.3-0.7 s, its backlog 2-8 ms late", {}};
  for (const double stall : {0.9, 1.4, 2.0}) {
    for (const double kept : {0.3, 0.7}) {
      for (const int64_t late : {2, 4, 6, 8}) {
        Pattern p;
        p.stalls = {{2.0, stall, kept, false}};
        p.stalls[0].reachesLateMs = late;
        row.cases.emplace_back(
            seconds(stall) + " kept " + seconds(kept) + ", " + std::to_string(late) + " ms late",
            p);
      }
    }
  }
  sweep({row});
}

// A server that slows into a stall hands its last piece over late, and one that goes on after a
// stall that lost everything may first hand over less than a usual piece of fresh audio: neither
// is audio that went missing before it.
TEST(CaptureClockSweep, ALateLastPieceAndAShortFreshReturn) {
  std::vector<Row> rows;
  for (const int64_t ms : {10, 20, 100}) {
    Row row{"pieces of " + std::to_string(ms) + " ms, the last before a stall 20-160 ms late", {}};
    for (const int64_t late : {20, 30, 60, 100, 160}) {
      for (const double stall : {0.5, 1.0, 2.0}) {
        for (const double kept : {0.0, 0.3}) {
          Pattern p;
          p.deliveryMs = ms;
          p.stalls = {{2.0, stall, kept, false, late}};
          row.cases.emplace_back(
              std::to_string(late) + " ms late, stall " + seconds(stall) + " kept " + seconds(kept),
              p);
        }
      }
    }
    rows.push_back(row);
  }
  for (const int64_t ms : {100, 170}) {
    Row row{"pieces of " + std::to_string(ms) + " ms, a short fresh piece after a loss", {}};
    for (const int64_t fresh : {10, 30, 60}) {
      for (const double stall : {0.5, 1.0, 2.0}) {
        Pattern p;
        p.deliveryMs = ms;
        p.stalls = {{2.0, stall, 0.0, false, 0, fresh}};
        row.cases.emplace_back(std::to_string(fresh) + " ms fresh, stall " + seconds(stall), p);
      }
    }
    rows.push_back(row);
  }
  sweep(rows);
  // Which is what a device that kept less than about one piece through a stall that lost the
  // rest looks like: what it kept is taken as fresh and lands after the silence, late by what
  // was lost; everything else stays where it was captured.
  for (const int64_t ms : {100, 170}) {
    for (const double stall : {0.6, 2.0}) {
      SCOPED_TRACE(::testing::Message()
                   << "pieces of " << ms << " ms, 0.05 s kept of a " << stall << " s stall");
      Pattern p;
      p.deliveryMs = ms;
      p.stalls = {{2.0, stall, 0.05, false}};
      const Outcome o = run(p);
      EXPECT_NEAR(o.worstErrorMs, static_cast<double>(o.missingFrames) / 48, kAllowedMs);
      EXPECT_LE(o.framesOff, std::llround(0.05 * kRate));
      EXPECT_EQ(o.deliveredFrames, o.writtenFrames);
    }
  }
}

// A busy server that misses a quantum (5-16 ms) of the device's audio now and then and goes on:
// each is silence where it went missing, however small against the deliveries' scatter, and
// the audio around it stays where it was captured.
TEST(CaptureClockSweep, SmallLossesRepeated) {
  std::vector<Row> rows;
  for (const int64_t ms : {5, 10, 16}) {
    Row row{"a " + std::to_string(ms) + " ms loss every 0.5-3 s for 12 s", {}, 6.0};
    for (const double every : {0.5, 1.0, 2.0, 3.0}) {
      Pattern p;
      p.dropsAt = 2.0;
      p.dropsSeconds = 12.0;
      p.dropsEvery = every;
      p.dropMs = ms;
      row.cases.emplace_back("every " + seconds(every), p);
    }
    rows.push_back(row);
  }
  sweep(rows);
}

// A device whose clock runs off the host's by as much as devices do (and more), and a busy server
// whose deliveries scatter by up to 20 ms: followed as the device's clock, never taken for
// missing audio, while what does go missing is still silence where it went.
TEST(CaptureClockSweep, ADeviceClockOffTheHostsAndScatteredDeliveries) {
  std::vector<Row> rows;
  for (const bool losing : {false, true}) {
    // The stamps follow the device's clock once it is 5 ms from them.
    Row row{std::string("device clock -500 to +500 ppm for 60 s") +
                (losing ? ", a 1.2 s stall and 10 ms losses" : ""),
            {},
            10.0};
    for (const double ppm : {-500.0, -200.0, -50.0, 50.0, 200.0, 500.0}) {
      Pattern p;
      p.clockPpm = ppm;
      p.seconds = 60;
      if (losing) {
        p.stalls = {{20.0, 1.2, 0.3, false}};
        p.dropsAt = 30.0;
        p.dropsSeconds = 20.0;
        p.dropsEvery = 2.0;
        p.dropMs = 10;
        p.endAfter = 10.0;
      }
      row.cases.emplace_back(std::to_string(std::lround(ppm)) + " ppm", p);
    }
    rows.push_back(row);
  }
  for (const int64_t dropMs : {0, 5, 16}) {
    // Where every delivery for a while came late by more than the step that followed, the
    // silence goes where they began: no more of it than went missing (and the 2 ms the
    // quickest deliveries scatter by).
    Row row{"deliveries scattered by up to 5-20 ms for 20 s" +
                (dropMs > 0 ? ", a " + std::to_string(dropMs) + " ms loss every 1.5 s" : ""),
            {},
            6.0,
            Path::microphone,
            dropMs > 0 ? static_cast<double>(dropMs) + 2 : 0.5,
            // Where the deliveries before a loss all came late by more than it, its silence goes
            // where they began, up to a few hundred milliseconds before it.
            static_cast<double>(dropMs)};
    for (const int64_t scatter : {5, 10, 20}) {
      for (const int64_t deliveryMs : {10, 21}) {
        Pattern p;
        p.deliveryMs = deliveryMs;
        p.scatterMs = scatter;
        p.clockPpm = 200;
        p.seconds = 20;
        if (dropMs > 0) {
          p.dropsAt = 2.0;
          p.dropsSeconds = 12.0;
          p.dropsEvery = 1.5;
          p.dropMs = dropMs;
        }
        row.cases.emplace_back(
            std::to_string(scatter) + " ms, pieces of " + std::to_string(deliveryMs) + " ms", p);
      }
    }
    rows.push_back(row);
  }
  sweep(rows);
}

// Deliveries late for a while that lose nothing leave no silence and no offset; a first figure
// off either way is set right before anything is written.
TEST(CaptureClockSweep, LatenessThatPassesAndFirstFiguresOffEitherWay) {
  std::vector<Row> rows;
  for (const int64_t lateMs : {20, 60, 150, 300}) {
    Row row{"late by " + std::to_string(lateMs) + " ms for 0.2-3.0 s", {}, 6.0};
    for (const double lasting : {0.2, 0.4, 0.6, 0.8, 1.0, 1.5, 2.0, 2.5, 3.0}) {
      Pattern p;
      p.lateAt = 2.0;
      p.lateSeconds = lasting;
      p.lateMs = lateMs;
      row.cases.emplace_back("for " + seconds(lasting), p);
    }
    rows.push_back(row);
  }
  addFirstFigureRows(rows, Path::microphone);
  sweep(rows);
}

// The system track's streams are judged with as much hindsight as the microphone: a server that
// stood still, up to as long as a query waits for it, hands over its backlog in one read or in
// quick pieces after it goes on, and what it held lands where it was heard, what was lost is
// silence in its place, and the track runs no longer than the stream did.
TEST(CaptureClockSweep, TheSystemTracksStreamsAfterAStalledServer) {
  std::vector<Row> rows;
  for (const double kept : {0.0, 0.3, 1.0, 3.0}) {
    Row row{"system: stall 0.1-2.9 s, backlog " + seconds(kept), {}, 0, Path::mixed};
    for (int tenth = 1; tenth <= 30; tenth += 2) {
      Pattern p;
      p.stalls = {{2.0, tenth / 10.0, kept, tenth % 4 == 1}};
      p.endAfter = tenth % 3 == 0 ? 0.8 : 5.5;
      row.cases.emplace_back("stall " + seconds(tenth / 10.0), p);
    }
    rows.push_back(row);
  }
  addFirstFigureRows(rows, Path::mixed);
  {
    Row row{"system: late by 20-300 ms for 0.6-3.0 s", {}, 6.0, Path::mixed};
    for (const int64_t lateMs : {20, 150, 300}) {
      for (const double lasting : {0.6, 1.5, 3.0}) {
        Pattern p;
        p.lateAt = 2.0;
        p.lateSeconds = lasting;
        p.lateMs = lateMs;
        row.cases.emplace_back(std::to_string(lateMs) + " ms for " + seconds(lasting), p);
      }
    }
    rows.push_back(row);
  }
  // The server stands still for as long as a query waits for it (3 s), on both tracks; what it
  // held through it comes back in pieces or at once, all of it or part.
  for (const Path path : {Path::microphone, Path::mixed}) {
    Row row{std::string(path == Path::mixed ? "system" : "microphone") +
                ": a query times out, backlog 0-3 s",
            {},
            0,
            path};
    for (const double kept : {0.0, 0.5, 1.0, 2.0, 2.5, 3.0}) {
      for (const bool inPieces : {false, true}) {
        Pattern p;
        p.stalls = {{3.0, 3.0, kept, inPieces}};
        p.endAfter = 7.0;
        row.cases.emplace_back("backlog " + seconds(kept) + (inPieces ? " in pieces" : ""), p);
      }
    }
    rows.push_back(row);
  }
  sweep(rows);
}

}  // namespace
}  // namespace TevAudio
