#include "audio/core/track_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "audio/core/host_time.h"
#include "audio/core/media_access.h"
#include "tests/audio/temp_dir.h"

namespace TevAudio {
namespace {

// The real FFmpeg media, with scripted failures of segment creation, writing and reading back.
class ScriptedMedia : public tev::media::Media {
 public:
  std::deque<bool> createFailures;  // front: does the next createWriter fail?
  bool failFirstWrite = false;      // the next segment's first write fails
  bool failReadBack = false;
  int resamplersCreated = 0;

  tev::Result<std::unique_ptr<tev::media::AacWriter>, tev::media::MediaError> createWriter(
      const std::filesystem::path& path, const tev::media::WriterSettings& settings) override {
    if (!createFailures.empty()) {
      const bool fail = createFailures.front();
      createFailures.pop_front();
      if (fail) {
        return tev::fail(tev::media::MediaError{tev::media::MediaErrorKind::Io, "disk full"});
      }
    }
    auto writer = real_->createWriter(path, settings);
    if (writer && failFirstWrite) {
      failFirstWrite = false;
      return std::unique_ptr<tev::media::AacWriter>(
          std::make_unique<FailingWriter>(std::move(*writer)));
    }
    return writer;
  }
  tev::Result<std::unique_ptr<tev::media::AudioReader>, tev::media::MediaError> openReader(
      const std::filesystem::path& path) override {
    if (failReadBack) {
      return tev::fail(tev::media::MediaError{tev::media::MediaErrorKind::Format, "no audio"});
    }
    return real_->openReader(path);
  }
  tev::Result<std::unique_ptr<tev::media::Resampler>, tev::media::MediaError> createResampler(
      const tev::media::ResamplerSettings& settings) override {
    ++resamplersCreated;
    return real_->createResampler(settings);
  }

 private:
  class FailingWriter : public tev::media::AacWriter {
   public:
    explicit FailingWriter(std::unique_ptr<tev::media::AacWriter> real) : real_(std::move(real)) {}
    tev::Result<void, tev::media::MediaError> write(std::span<const float>) override {
      return tev::fail(tev::media::MediaError{tev::media::MediaErrorKind::Io, "EIO"});
    }
    tev::Result<void, tev::media::MediaError> finish() override { return real_->finish(); }
    int64_t framesWritten() const override { return 0; }

   private:
    std::unique_ptr<tev::media::AacWriter> real_;
  };

  std::shared_ptr<tev::media::Media> real_ = defaultMedia();
};

// Records what a writer hands to live transcription; conversion keeps the samples as they are.
class RecordingSink : public LiveAudioSink {
 public:
  struct Run {
    size_t count;
    bool silent;
    double recordingTime;
    size_t lead = 0;   // samples before the first that is not zero
    size_t sound = 0;  // samples that are not zero
  };
  SerialQueue& queue() override { return queue_; }
  SilenceGate& silenceGate() override { return gate_; }
  std::shared_ptr<const LiveAudioBuffer> convert(const float* samples, int64_t count,
                                                 double) override {
    return std::make_shared<LiveAudioBuffer>(samples, samples + count);
  }
  void append(std::shared_ptr<const LiveAudioBuffer> buffer, double recordingTime) override {
    std::lock_guard guard(mutex_);
    size_t sound = 0;
    size_t lead = buffer->size();
    for (size_t i = 0; i < buffer->size(); ++i) {
      if ((*buffer)[i] == 0.0f) continue;
      lead = std::min(lead, i);
      ++sound;
    }
    runs_.push_back({buffer->size(), sound == 0, recordingTime, lead, sound});
  }
  void markDiscontinuity() override { ++discontinuities; }
  std::vector<Run> runs() {
    queue_.sync([] {});
    std::lock_guard guard(mutex_);
    return runs_;
  }
  int discontinuities = 0;

 private:
  SerialQueue queue_{"ai.tevlumen.live.mic"};
  SilenceGate gate_;
  std::mutex mutex_;
  std::vector<Run> runs_;
};

struct Event {
  nlohmann::json json;
  std::string type() const { return json.value("type", ""); }
  std::string code() const { return json.value("code", ""); }
  std::string message() const { return json.value("message", ""); }
};

class TrackRecorderTest : public ::testing::Test {
 protected:
  static constexpr double kOrigin = 1000.0;  // host seconds of the first mark

  void SetUp() override {
    auto manifest = ManifestWriter::open(temp_.path());
    ASSERT_TRUE(manifest);
    manifest_ = *manifest;
    timeline_->replace(kOrigin);
  }

  std::shared_ptr<TrackRecorder> makeWriter(double segmentSeconds, TrackKind track = TrackKind::mic,
                                            SilenceDetection silence = SilenceDetection::off,
                                            DrainTimer timer = DrainTimer::off) {
    auto writer = TrackRecorder::create({track, temp_.path(), manifest_, timeline_, &events_,
                                         meter_, segmentSeconds, silence, media_, timer});
    EXPECT_TRUE(writer) << writer.error().text();
    return writer ? *writer : nullptr;
  }

  // Writes `seconds` of a 440 Hz tone (or zeros) in blocks (100 ms unless said otherwise) whose
  // marks follow the source's own clock from host second `start`; answers the host second after the
  // last frame.
  double feed(CaptureRing& ring, double rate, double start, double seconds, bool silent = false,
              double blockSeconds = 0.1) {
    const auto block = static_cast<int64_t>(std::llround(rate * blockSeconds));
    const auto total = static_cast<int64_t>(std::llround(rate * seconds));
    std::vector<float> samples(static_cast<size_t>(block));
    for (int64_t done = 0; done < total; done += block) {
      const int64_t n = std::min(block, total - done);
      for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(fed_ + i) / rate;
        samples[static_cast<size_t>(i)] =
            silent ? 0.0f : static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * t));
      }
      const double host = start + static_cast<double>(done) / rate;
      ring.writeInterleaved(samples.data(), 1, n, static_cast<uint64_t>(std::llround(host * 1e9)));
      fed_ += n;
    }
    return start + static_cast<double>(total) / rate;
  }

  std::vector<SegmentRecord> manifestRecords() {
    std::ifstream in(temp_.path() / "segments.jsonl", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return readSegmentManifest(content.str());
  }

  std::vector<Event> events() {
    std::vector<Event> out;
    std::vector<char> buffer(4096);
    std::lock_guard guard(events_.lockRef());
    while (events_.popInto(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
      out.push_back({nlohmann::json::parse(buffer.data())});
    }
    return out;
  }

  static std::vector<Event> ofType(const std::vector<Event>& all, const std::string& type) {
    std::vector<Event> out;
    for (const Event& e : all) {
      if (e.type() == type) {
        out.push_back(e);
      }
    }
    return out;
  }

  int64_t fileFrames(const std::string& relative) {
    auto reader = defaultMedia()->openReader(temp_.path() / relative);
    EXPECT_TRUE(reader);
    return reader ? (*reader)->lengthFrames() : -1;
  }

  TempDir temp_;
  std::shared_ptr<ManifestWriter> manifest_;
  std::shared_ptr<SharedTimeline> timeline_ = std::make_shared<SharedTimeline>();
  std::shared_ptr<LevelMeter> meter_ = std::make_shared<LevelMeter>();
  std::shared_ptr<ScriptedMedia> media_ = std::make_shared<ScriptedMedia>();
  EventQueue events_;
  int64_t fed_ = 0;
};

TEST_F(TrackRecorderTest, SourceRatesBecome48kHzSegments) {
  struct Case {
    double rate;
    bool converted;
  };
  const Case cases[] = {{48'000, false}, {44'100, true}, {47'999.6, false}, {47'999.4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TempDir dir;
    auto manifest = ManifestWriter::open(dir.path());
    ASSERT_TRUE(manifest);
    EventQueue events;
    auto media = std::make_shared<ScriptedMedia>();
    auto writer =
        TrackRecorder::create({TrackKind::mic, dir.path(), *manifest, timeline_, &events, meter_,
                               1.0, SilenceDetection::off, media, DrainTimer::off});
    ASSERT_TRUE(writer);
    auto ring = (*writer)->attach(c.rate);
    fed_ = 0;
    feed(*ring, c.rate, kOrigin, 2.5);
    (*writer)->drainNow();
    (*writer)->detach();  // flushes the converter: the tail reaches the last segment
    EXPECT_EQ(media->resamplersCreated, c.converted ? 1 : 0);

    std::ifstream in(dir.path() / "segments.jsonl");
    std::stringstream content;
    content << in.rdbuf();
    const auto records = readSegmentManifest(content.str());
    ASSERT_EQ(records.size(), 3u);
    int64_t total = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const SegmentRecord& r = records[i];
      EXPECT_EQ(r.index, static_cast<int64_t>(i + 1));
      EXPECT_EQ(r.file, "mic/00000" + std::to_string(i + 1) + ".m4a");
      EXPECT_EQ(r.sampleRate, 48'000);
      EXPECT_NEAR(static_cast<double>(r.offsetMs), 1000.0 * static_cast<double>(i), 1.0);
      if (i < 2) {
        EXPECT_EQ(r.frames, 48'000) << "full segments are exactly the segment length";
      }
      auto reader = defaultMedia()->openReader(dir.path() / r.file);
      ASSERT_TRUE(reader);
      EXPECT_EQ((*reader)->lengthFrames(), r.frames) << "frames as read back";
      EXPECT_EQ(r.durationMs, std::llround(static_cast<double>(r.frames) * 1000.0 / 48'000));
      struct stat info {};
      ASSERT_EQ(::stat((dir.path() / r.file).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      total += r.frames;
    }
    const double expected = c.converted ? 120'000.0 : static_cast<double>(fed_);
    EXPECT_NEAR(static_cast<double>(total), expected, c.converted ? 64.0 : 0.0);
    int closed = 0;
    std::vector<char> buffer(1024);
    std::lock_guard guard(events.lockRef());
    while (events.popInto(buffer.data(), 1024) > 0) {
      const auto event = nlohmann::json::parse(buffer.data());
      EXPECT_EQ(event["type"], "segment") << buffer.data();
      ++closed;
    }
    EXPECT_EQ(closed, 3);
  }
}

TEST_F(TrackRecorderTest, MarksAlignTheTimeline) {
  struct Case {
    double shift;  // seconds the second second's marks are displaced
    size_t segments;
    int64_t firstFrames;
    int64_t secondOffsetMs;  // of the second segment when there is one
  };
  const Case cases[] = {
      {0.08, 1, 96'000, 0},     // jitter: the output clock follows, nothing added
      {2.0, 1, 192'000, 0},     // a short gap becomes 2 s of silence
      {6.0, 2, 48'000, 7'000},  // a long gap restarts at the new timeline position
      {-0.2, 2, 48'000, 800},   // so does a jump backwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    TempDir dir;
    auto manifest = ManifestWriter::open(dir.path());
    ASSERT_TRUE(manifest);
    EventQueue events;
    auto writer =
        TrackRecorder::create({TrackKind::mic, dir.path(), *manifest, timeline_, &events, meter_,
                               30.0, SilenceDetection::off, media_, DrainTimer::off});
    ASSERT_TRUE(writer);
    auto ring = (*writer)->attach(48'000);
    fed_ = 0;
    const double end = feed(*ring, 48'000, kOrigin, 1.0);
    feed(*ring, 48'000, end + c.shift, 1.0);
    (*writer)->detach();
    std::ifstream in(dir.path() / "segments.jsonl");
    std::stringstream content;
    content << in.rdbuf();
    const auto records = readSegmentManifest(content.str());
    ASSERT_EQ(records.size(), c.segments);
    EXPECT_EQ(records[0].offsetMs, 0);
    EXPECT_EQ(records[0].frames, c.firstFrames);
    if (c.segments == 2) {
      EXPECT_EQ(records[1].index, 2);
      EXPECT_EQ(records[1].frames, 48'000);
      EXPECT_EQ(records[1].offsetMs, c.secondOffsetMs);
    }
  }
}

TEST_F(TrackRecorderTest, AudioOutsideTheRecordingIsCutAndTheRestKeepsItsTime) {
  // A source that hands over audio from before the start, goes on during a pause and past the
  // stop: only the 3 s recorded stay, in one segment that begins at the timeline's start.
  struct Case {
    double rate;
    double tolerance;  // frames; the converter's filter blurs the cut points
  };
  for (const Case& c : {Case{48'000, 2.0}, Case{44'100, 64.0}}) {
    SCOPED_TRACE(c.rate);
    TempDir dir;
    auto manifest = ManifestWriter::open(dir.path());
    ASSERT_TRUE(manifest);
    EventQueue events;
    auto timeline = std::make_shared<SharedTimeline>();
    timeline->replace(kOrigin);
    timeline->pause(kOrigin + 1);
    timeline->resume(kOrigin + 5);
    timeline->stop(kOrigin + 7);
    auto writer =
        TrackRecorder::create({TrackKind::mic, dir.path(), *manifest, timeline, &events, meter_,
                               30.0, SilenceDetection::off, media_, DrainTimer::off});
    ASSERT_TRUE(writer);
    auto ring = (*writer)->attach(c.rate);
    fed_ = 0;
    // 0.5 s blocks, the first of which straddles the start.
    double host = kOrigin - 2.25;
    while (host < kOrigin + 8) {
      host = feed(*ring, c.rate, host, 0.5, false, 0.5);
      (*writer)->drainNow();
    }
    (*writer)->detach();
    std::ifstream in(dir.path() / "segments.jsonl");
    std::stringstream content;
    content << in.rdbuf();
    const auto records = readSegmentManifest(content.str());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].offsetMs, 0);
    EXPECT_NEAR(static_cast<double>(records[0].frames), 3 * 48'000, c.tolerance);
  }
}

TEST_F(TrackRecorderTest, EmptySegmentIsDeletedAndItsIndexReused) {
  media_->failFirstWrite = true;
  auto writer = makeWriter(1.0);
  auto ring = writer->attach(48'000);
  feed(*ring, 48'000, kOrigin, 1.5);
  writer->detach();
  const auto records = manifestRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file, "mic/000001.m4a") << "the failed empty segment's number is reused";
  EXPECT_EQ(records[0].offsetMs, 100) << "dropped samples still advance the output clock";
  EXPECT_EQ(records[1].file, "mic/000002.m4a");
  const auto errors = ofType(events(), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message(), "mic/000001.m4a: io: EIO");
  EXPECT_EQ(errors[0].json["track"], "mic");
}

TEST_F(TrackRecorderTest, CreationFailuresAreReportedOncePerStreak) {
  media_->createFailures = {true, true, false, true};
  auto writer = makeWriter(1.0);
  auto ring = writer->attach(48'000);
  // Blocks 1-2 fail to open, 3-12 fill segment 1, block 13 fails again, 14-15 open segment 2.
  feed(*ring, 48'000, kOrigin, 1.5);
  writer->detach();
  const auto all = events();
  const auto errors = ofType(all, "error");
  ASSERT_EQ(errors.size(), 2u);
  for (const Event& e : errors) {
    EXPECT_EQ(e.code(), "write_failed");
    EXPECT_EQ(e.message(), "cannot create mic/00000" + std::string(&e == &errors[0] ? "1" : "2") +
                               ".m4a: io: disk full");
  }
  const auto records = manifestRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].offsetMs, 200);
  EXPECT_EQ(records[1].offsetMs, 1300);
  EXPECT_EQ(ofType(all, "segment").size(), 2u);
}

TEST_F(TrackRecorderTest, UnreadableSegmentAndClosedManifestAreReportedEveryTime) {
  media_->failReadBack = true;
  auto writer = makeWriter(1.0);
  auto ring = writer->attach(48'000);
  feed(*ring, 48'000, kOrigin, 1.5);
  writer->detach();
  auto errors = ofType(events(), "error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message(), "mic/000001.m4a is not a valid audio file; skipped");
  EXPECT_EQ(errors[1].message(), "mic/000002.m4a is not a valid audio file; skipped");
  EXPECT_TRUE(std::filesystem::exists(temp_.path() / "mic/000001.m4a")) << "left on disk";
  EXPECT_TRUE(manifestRecords().empty());

  media_->failReadBack = false;
  manifest_->close();
  ring = writer->attach(48'000);
  feed(*ring, 48'000, kOrigin + 10, 0.5);
  writer->detach();
  const auto all = events();
  errors = ofType(all, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message(), "segments.jsonl: write_failed: manifest closed");
  EXPECT_TRUE(ofType(all, "segment").empty());
  EXPECT_TRUE(std::filesystem::exists(temp_.path() / "mic/000003.m4a"))
      << "an index that did not verify is not reused";
}

TEST_F(TrackRecorderTest, SystemTrackSilenceHint) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, bool>> runs;  // seconds, silent; a negative length is a gap
    bool hint;
  };
  const Case cases[] = {
      {"ten seconds of exact zeros", {{10.0, true}}, true},
      {"sound in between restarts the count", {{9.5, true}, {0.1, false}, {9.5, true}}, false},
      {"gap filling never counts", {{5.0, true}, {-4.0, true}, {4.5, true}}, false},
      {"nor does it restart the count", {{5.0, true}, {-4.0, true}, {5.0, true}}, true},
      {"once per writer", {{10.0, true}, {0.1, false}, {10.0, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto manifest = ManifestWriter::open(dir.path());
    ASSERT_TRUE(manifest);
    EventQueue events;
    auto writer =
        TrackRecorder::create({TrackKind::system, dir.path(), *manifest, timeline_, &events, meter_,
                               30.0, SilenceDetection::on, media_, DrainTimer::off});
    ASSERT_TRUE(writer);
    auto ring = (*writer)->attach(48'000);
    double host = kOrigin;
    for (const auto& [seconds, silent] : c.runs) {
      if (seconds < 0) {
        host += -seconds;
        continue;
      }
      host = feed(*ring, 48'000, host, seconds, silent);
      (*writer)->drainNow();
    }
    (*writer)->detach();
    int hints = 0;
    std::vector<char> buffer(1024);
    std::lock_guard guard(events.lockRef());
    while (events.popInto(buffer.data(), 1024) > 0) {
      const auto event = nlohmann::json::parse(buffer.data());
      if (event["type"] == "hint") {
        ++hints;
        EXPECT_EQ(event["code"], "system_audio_silent");
        EXPECT_FALSE(event.contains("track"));
      }
    }
    EXPECT_EQ(hints, c.hint ? 1 : 0);
  }
}

TEST_F(TrackRecorderTest, MicrophoneTrackHasNoSilenceHint) {
  auto writer = makeWriter(30.0);
  auto ring = writer->attach(48'000);
  feed(*ring, 48'000, kOrigin, 11.0, true);
  writer->detach();
  EXPECT_TRUE(ofType(events(), "hint").empty());
}

TEST_F(TrackRecorderTest, LiveSinkGetsRunsThroughItsSilenceGate) {
  auto writer = makeWriter(30.0);
  auto sink = std::make_shared<RecordingSink>();
  writer->queue().sync([&] { writer->setLiveSink(sink); });
  auto ring = writer->attach(48'000);
  // Capture buffers (runs) of 0.15 s of zeros: the first seven go (the seventh crosses 1 s), the
  // rest are withheld; sound reopens the gate.
  double host = feed(*ring, 48'000, kOrigin, 1.5, true, 0.15);
  host = feed(*ring, 48'000, host, 0.15, false, 0.15);
  feed(*ring, 48'000, host, 0.3, true, 0.15);
  writer->detach();
  const auto runs = sink->runs();
  size_t silentSamples = 0;
  size_t soundSamples = 0;
  for (const auto& run : runs) {
    (run.silent ? silentSamples : soundSamples) += run.count;
  }
  EXPECT_EQ(silentSamples, 7200u * (7 + 2));
  EXPECT_EQ(soundSamples, 7200u);
  ASSERT_FALSE(runs.empty());
  EXPECT_NEAR(runs.front().recordingTime, 0.0, 1e-9);
  EXPECT_NEAR(runs.back().recordingTime, 1.8, 1e-6) << "recording time of the run's first sample";
  EXPECT_EQ(sink->discontinuities, 1) << "the finish tells the sink";
}

// A capture's clock finds audio missing only once the deliveries after it confirm it, up to a
// second later. The writer holds the ring's newest seconds back, so the silence still goes where
// the audio went missing and the speech after it stays where it was spoken; live transcription
// has had that speech meanwhile, without waiting for the hold.
TEST_F(TrackRecorderTest, SilenceFoundMissingLaterGoesWhereItWentMissingAndLiveDoesNotWait) {
  auto writer = makeWriter(30.0, TrackKind::mic, SilenceDetection::off, DrainTimer::running);
  auto sink = std::make_shared<RecordingSink>();
  writer->queue().sync([&] { writer->setLiveSink(sink); });
  auto ring = writer->attach(48'000);
  const double end = feed(*ring, 48'000, kOrigin, 1.0, false, 0.02);
  const auto liveFrames = [&] {
    size_t frames = 0;
    for (const auto& run : sink->runs()) frames += run.count;
    return frames;
  };
  for (int wait = 0; wait < 100 && liveFrames() < 48'000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(liveFrames(), 48'000u) << "live transcription had the second at the next drain";
  // 0.25 s went missing before the block stamped 0.4 s in; what comes next already counts it.
  EXPECT_TRUE(
      ring->placeSilence(static_cast<uint64_t>(std::llround((kOrigin + 0.4) * 1e9)), 12'000))
      << "the writer has not taken that block yet";
  feed(*ring, 48'000, end + 0.25, 0.6, false, 0.02);
  writer->detach();

  const auto records = manifestRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].frames, 88'800) << "the audio and the silence";
  auto reader = defaultMedia()->openReader(temp_.path() / records[0].file);
  ASSERT_TRUE(reader);
  std::vector<float> samples(static_cast<size_t>(records[0].frames));
  size_t got = 0;
  while (got < samples.size()) {
    auto read = (*reader)->read(std::span<float>(samples).subspan(got));
    ASSERT_TRUE(read);
    if (*read == 0) break;
    got += *read;
  }
  // The energy of each 10 ms: the tone (mean square 1/32) but for the silence at 0.4-0.65 s,
  // blurred by the AAC coding for a piece at each edge.
  for (size_t piece = 0; piece + 1 < got / 480; ++piece) {
    double energy = 0;
    for (size_t i = piece * 480; i < (piece + 1) * 480; ++i) energy += samples[i] * samples[i];
    const double meanSquare = energy / 480;
    const double at = static_cast<double>(piece) * 0.01;
    SCOPED_TRACE(at);
    if (at > 0.405 && at < 0.635) {
      EXPECT_LT(meanSquare, 0.001) << "silence where the audio went missing";
    } else if ((at < 0.385 || at > 0.655) && at > 0.015) {
      EXPECT_GT(meanSquare, 0.02) << "the tone that was captured";
    }
  }
}

// The system track's files wait seconds for what its streams' clocks may yet find missing; live
// transcription hears each stream's audio as it comes, and all of it before the source ends.
TEST_F(TrackRecorderTest, LiveTranscriptionHearsAMixedSourceAsItComes) {
  auto writer = makeWriter(30.0, TrackKind::system);
  auto sink = std::make_shared<RecordingSink>();
  writer->queue().sync([&] { writer->setLiveSink(sink); });
  const double origin = hostSecondsNow() - 1.0;
  timeline_->replace(origin);
  writer->attachMixed(48'000);
  const auto input = writer->addInput();
  ASSERT_NE(input, nullptr);
  const double start = hostSecondsNow();
  const double end = feed(*input, 48'000, start, 0.5, false, 0.02);
  writer->drainNow(TrackRecorder::Hold::back);
  const auto sounding = [&] {
    std::pair<size_t, std::optional<double>> heard{0, std::nullopt};
    for (const auto& run : sink->runs()) {
      if (run.silent) continue;
      if (!heard.second) heard.second = run.recordingTime + static_cast<double>(run.lead) / 48'000;
      heard.first += run.sound;
    }
    return heard;
  };
  const auto [now, first] = sounding();
  EXPECT_GE(now, 23'900u) << "the half second just captured, at the next drain";
  ASSERT_TRUE(first);
  EXPECT_NEAR(*first, start - origin, 0.02) << "at its capture time";

  feed(*input, 48'000, end, 0.3, false, 0.02);
  writer->detach();
  // (The tone's very first sample is 0.)
  EXPECT_EQ(sounding().first, 38'399u) << "everything, before the source's end";
  EXPECT_EQ(sink->discontinuities, 1);
}

// A stall that lost a second: the capture's clock stamps the fresh audio after it as if it went
// on from where the audio stopped, early by what was lost, until the deliveries after it show
// the loss persists, seconds later. Meanwhile the level meter shows that audio, and live
// transcription hears it when it came, after the silence.
TEST_F(TrackRecorderTest, AfterALossyStallTheMeterAndLiveTimesFollowWhenTheAudioCame) {
  auto writer = makeWriter(30.0);
  auto sink = std::make_shared<RecordingSink>();
  writer->queue().sync([&] { writer->setLiveSink(sink); });
  const double start = hostSecondsNow();
  timeline_->replace(start - 1.0);
  auto ring = writer->attach(48'000);
  const double stalled = feed(*ring, 48'000, start - 0.5, 0.5, false, 0.02);
  writer->drainNow(TrackRecorder::Hold::back);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double fresh = hostSecondsNow() - 0.5;  // when the next half second was heard
  feed(*ring, 48'000, stalled, 0.5, false, 0.02);
  EXPECT_GT(meter_->read(hostTicksNow()), -20.0) << "the fresh audio shows on the meter";
  writer->drainNow(TrackRecorder::Hold::back);

  const auto runs = sink->runs();
  std::optional<double> first;
  std::optional<double> after;
  size_t sounding = 0;
  for (const auto& run : runs) {
    if (run.silent) continue;
    if (sounding == 0) first = run.recordingTime;
    if (sounding == 24'000) after = run.recordingTime;
    sounding += run.count;
  }
  ASSERT_TRUE(first && after) << "both halves reached live transcription";
  EXPECT_NEAR(*first, 0.5, 0.02);
  EXPECT_NEAR(*after - *first, fresh - (start - 0.5), 0.1)
      << "the fresh audio is heard where it came, not where the stall began";
  writer->detach();
}

TEST_F(TrackRecorderTest, OverflowIsReportedOncePerSource) {
  auto writer = makeWriter(30.0);
  for (int source = 0; source < 2; ++source) {
    SCOPED_TRACE(source);
    auto ring = writer->attach(48'000);
    const double end = feed(*ring, 48'000, kOrigin + 100 * source, 10.5);  // 10 s ring
    writer->drainNow();
    feed(*ring, 48'000, end, 10.5);
    writer->detach();
    const auto warnings = ofType(events(), "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].code(), "buffer_overflow");
    EXPECT_EQ(warnings[0].message(), "24000 mic frames dropped (writer fell behind)");
    EXPECT_EQ(warnings[0].json["track"], "mic");
  }
}

// A mixed input whose audio arrives for moments already handed over loses it: counted and
// reported, never dropped without a word, and named apart from a writer that fell behind.
TEST_F(TrackRecorderTest, LateAudioOfAMixedInputIsReportedAsLoss) {
  auto writer = makeWriter(30.0, TrackKind::system);
  writer->attachMixed(48'000);
  const auto input = writer->addInput();
  ASSERT_NE(input, nullptr);
  // Stamped before the mixed line began.
  feed(*input, 48'000, hostSecondsNow() - 2.0, 0.5);
  writer->drainNow();
  writer->detach();
  const auto warnings = ofType(events(), "warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code(), "late_audio");
  EXPECT_EQ(warnings[0].message(),
            "24000 system frames dropped (came after their moment was written)");
  EXPECT_EQ(warnings[0].json["track"], "system");
}

TEST_F(TrackRecorderTest, RateThatCannotBeConvertedRecordsNothing) {
  auto writer = makeWriter(1.0, TrackKind::system);
  auto ring = writer->attach(0.0);
  feed(*ring, 8'000, kOrigin, 0.5);
  writer->detach();
  const auto errors = ofType(events(), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code(), "system_failed");
  EXPECT_EQ(errors[0].message(), "cannot resample 0 Hz to 48 kHz; system audio not recorded");
  EXPECT_TRUE(manifestRecords().empty());
}

TEST_F(TrackRecorderTest, CloseWritesTheOpenSegmentBeforeReturning) {
  auto writer = makeWriter(30.0, TrackKind::mic, SilenceDetection::off, DrainTimer::running);
  auto ring = writer->attach(44'100);
  feed(*ring, 44'100, kOrigin, 0.7);
  writer->close();
  const auto records = manifestRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NEAR(static_cast<double>(records[0].frames), 0.7 * 48'000, 64.0);
  EXPECT_EQ(fileFrames(records[0].file), records[0].frames);
  const auto closed = ofType(events(), "segment");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].code(), "closed");
  EXPECT_EQ(closed[0].json["file"], "mic/000001.m4a");
  EXPECT_EQ(closed[0].json["index"], 1);
  EXPECT_EQ(closed[0].json["offset_ms"], 0);
  EXPECT_EQ(closed[0].json["duration_ms"], records[0].durationMs);
  struct stat info {};
  ASSERT_EQ(::stat((temp_.path() / "mic").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TrackRecorderTest, TrackDirectoryMustBeADirectory) {
  std::ofstream(temp_.path() / "mic") << "x";
  auto writer =
      TrackRecorder::create({TrackKind::mic, temp_.path(), manifest_, timeline_, &events_, meter_,
                             30.0, SilenceDetection::off, media_, DrainTimer::off});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code, "dir_error");
}

}  // namespace
}  // namespace TevAudio

namespace TevAudio {
namespace {

TEST_F(TrackRecorderTest, ThirtySecondSegmentsByDefault) {
  TrackRecorder::Settings settings;
  settings.sessionDir = temp_.path();
  settings.manifest = manifest_;
  settings.timeline = timeline_;
  settings.events = &events_;
  settings.timer = DrainTimer::off;
  auto writer = TrackRecorder::create(settings);
  ASSERT_TRUE(writer);
  auto ring = (*writer)->attach(48'000);
  double host = kOrigin;
  for (int part = 0; part < 13; ++part) {  // 65 s, drained every 5 s (the ring holds 10 s)
    host = feed(*ring, 48'000, host, 5.0);
    (*writer)->drainNow();
  }
  (*writer)->detach();
  const auto records = manifestRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].frames, 1'440'000);
  EXPECT_EQ(records[0].durationMs, 30'000);
  EXPECT_EQ(records[1].frames, 1'440'000);
  EXPECT_EQ(records[1].offsetMs, 30'000);
  EXPECT_EQ(records[2].frames, 240'000);
  EXPECT_EQ(records[2].offsetMs, 60'000);
  EXPECT_EQ(records[2].file, "mic/000003.m4a");
}

// A device whose clock runs slow or fast delivers fewer or more frames than the time that
// passes, and its sample clock's stamps follow it by at most 0.5 % of each block. The track keeps
// to the stamps inside every segment, not only from one segment to the next: its audio is
// stretched or squeezed by a hair, so each segment ends where the next one begins and the last
// one where the recording does, with not a moment of silence added.
TEST_F(TrackRecorderTest, ASourceClockOffTheHostsIsStretchedToItsStamps) {
  for (const double ratio : {0.997, 1.003}) {  // source frames per host frame
    SCOPED_TRACE(ratio);
    TempDir dir;
    auto manifest = ManifestWriter::open(dir.path());
    ASSERT_TRUE(manifest);
    EventQueue events;
    auto writer =
        TrackRecorder::create({TrackKind::mic, dir.path(), *manifest, timeline_, &events, meter_,
                               10.0, SilenceDetection::off, media_, DrainTimer::off});
    ASSERT_TRUE(writer);
    auto ring = (*writer)->attach(48'000);
    constexpr double kHostSeconds = 25.0;
    constexpr int64_t kBlock = 480;
    // Whole blocks, as many as fit the host seconds.
    const int64_t total = static_cast<int64_t>(kHostSeconds * 48'000 * ratio) / kBlock * kBlock;
    const double sourceSeconds = static_cast<double>(total) / (48'000 * ratio);
    std::vector<float> samples(kBlock);
    for (int64_t done = 0; done < total; done += kBlock) {
      for (int64_t i = 0; i < kBlock; ++i) {
        samples[static_cast<size_t>(i)] = static_cast<float>(
            0.25 * std::sin(2 * M_PI * 440 * static_cast<double>(done + i) / 48'000));
      }
      const double host = kOrigin + static_cast<double>(done) / (48'000 * ratio);
      ring->writeInterleaved(samples.data(), 1, kBlock,
                             static_cast<uint64_t>(std::llround(host * 1e9)));
      if (done % 96'000 == 0) (*writer)->drainNow();
    }
    (*writer)->detach();

    std::ifstream in(dir.path() / "segments.jsonl");
    std::stringstream content;
    content << in.rdbuf();
    const auto records = readSegmentManifest(content.str());
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(records[i].file);
      const double end = static_cast<double>(records[i].offsetMs + records[i].durationMs);
      if (i + 1 < records.size()) {
        EXPECT_NEAR(static_cast<double>(records[i + 1].offsetMs), end, 2.0)
            << "the next segment begins where this one ends";
      } else {
        EXPECT_NEAR(end, sourceSeconds * 1000, 2.0) << "the last ends with the source's time";
      }
      // Every 5 ms of every segment holds the tone.
      auto reader = defaultMedia()->openReader(dir.path() / records[i].file);
      ASSERT_TRUE(reader);
      std::vector<float> decoded(static_cast<size_t>((*reader)->lengthFrames()) + 4096);
      size_t length = 0;
      while (true) {
        auto read = (*reader)->read(std::span<float>(decoded).subspan(length));
        ASSERT_TRUE(read);
        if (*read == 0) break;
        length += *read;
      }
      int silentStretches = 0;
      for (size_t at = 0; at + 240 <= length; at += 240) {
        float peak = 0;
        for (size_t k = at; k < at + 240; ++k) peak = std::max(peak, std::fabs(decoded[k]));
        silentStretches += peak < 0.1f ? 1 : 0;
      }
      EXPECT_EQ(silentStretches, 0);
    }
  }
}

}  // namespace
}  // namespace TevAudio
