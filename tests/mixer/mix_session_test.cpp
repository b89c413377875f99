#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <new>
#include <span>

#include "audio/mixer/mixer.h"
#include "session_fixture.h"
#include "tests/support/without_file_override.h"
#include "tev_audio.h"

namespace tev::mixer_test {
namespace {

std::vector<std::string> listNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int32_t mix(const fs::path& session, const fs::path& out, int32_t maxChunkSeconds) {
  return tev_audio_mix(session.c_str(), out.c_str(), maxChunkSeconds);
}

class MixSession : public ::testing::Test {
 protected:
  std::unique_ptr<media::Media> media_ = media::createFfmpegMedia();
  TempDir work_;
  TempDir session_;
};

TEST_F(MixSession, ThreeSegmentsMakeOneChunk) {
  addTrack(*media_, session_.path(), "mic", 0, speech(*media_, work_.path(), 90));
  const fs::path out = session_.path() / "mixed";
  ASSERT_EQ(mix(session_.path(), out, 7200), 1);
  EXPECT_EQ(listNames(out), std::vector<std::string>{"chunk_000.m4a"});
  EXPECT_EQ(readAll(*media_, out / "chunk_000.m4a").size(), 1'440'000u);
  EXPECT_NEAR(tev::test::probe_duration(out / "chunk_000.m4a"), 90.0, 1e-4);
  struct stat info {};
  ASSERT_EQ(::stat((out / "chunk_000.m4a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(MixSession, ChunksFollowTheLimit) {
  struct Case {
    double seconds;
    int32_t maxChunkSeconds;
    std::vector<int64_t> frames;
  };
  // One full-size case; the others scale the same rules down to a few seconds.
  const Case cases[] = {
      {150, 60, {960'000, 960'000, 480'000}},
      {4, 2, {32'000, 32'000}},  // an exact multiple: no empty last chunk
      {4, 3, {48'000, 16'000}},
      {4, 0, {64'000}},
      {4, -1, {64'000}},
      {4, INT32_MAX, {64'000}},
  };
  const auto voice = speech(*media_, work_.path(), 150);
  TempDir longSession;
  TempDir shortSession;
  addTrack(*media_, longSession.path(), "mic", 0, voice);
  addTrack(*media_, shortSession.path(), "mic", 0,
           std::vector<float>(voice.begin(), voice.begin() + 4 * 48000));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.maxChunkSeconds));
    const fs::path session = c.seconds == 150 ? longSession.path() : shortSession.path();
    const fs::path out = work_.path() / "mixed";
    ASSERT_EQ(mix(session, out, c.maxChunkSeconds), static_cast<int32_t>(c.frames.size()));
    const auto names = listNames(out);
    ASSERT_EQ(names.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "chunk_%03zu.m4a", i);
      ASSERT_EQ(names[i], expected);
      EXPECT_EQ(static_cast<int64_t>(readAll(*media_, out / names[i]).size()), c.frames[i]);
      EXPECT_NEAR(tev::test::probe_duration(out / names[i]),
                  static_cast<double>(c.frames[i]) / 16000, 1e-4);
    }
  }
}

TEST_F(MixSession, TracksAreBalancedAndLaidOnOneTimeline) {
  // A loud microphone for 40 s and quiet system audio from 5 s to 65 s.
  addTrack(*media_, session_.path(), "mic", 0, soxTone(*media_, work_.path(), 40, -6));
  auto quiet = speech(*media_, work_.path(), 60);
  for (float& s : quiet) s *= 0.01f;  // about -40 dB below the original voice
  addTrack(*media_, session_.path(), "system", 5000, quiet);

  const fs::path out = session_.path() / "mixed";
  const auto result = TevAudio::TevAudioMixer::mix(*media_, session_.path(), out, 7200);
  ASSERT_EQ(result.code, 1);
  ASSERT_EQ(result.levels.size(), 2u);
  EXPECT_EQ(result.levels[0].track, "mic");
  EXPECT_EQ(result.levels[1].track, "system");
  EXPECT_DOUBLE_EQ(result.levels[0].gainDb, 0.0);  // loud tracks are never cut
  EXPECT_NEAR(result.levels[0].activeSeconds, 40.0, 0.2);
  ASSERT_TRUE(result.levels[1].p95Db.has_value());
  EXPECT_GT(result.levels[1].gainDb, 20.0);
  EXPECT_DOUBLE_EQ(result.levels[1].gainDb, std::min(36.0, -20 - *result.levels[1].p95Db));

  // The mix lasts as long as the longer track: 5 s of offset and 60 s of system audio.
  const auto mixed = readAll(*media_, out / "chunk_000.m4a");
  EXPECT_EQ(mixed.size(), 65u * 16000);
  float peak = 0;
  for (const float s : mixed) peak = std::max(peak, std::fabs(s));
  EXPECT_LT(peak, 0.9f);  // the limiter's ceiling, with a little room for the codec

  // From 41 s to 64 s the quiet track plays alone: what the mix holds there is that track with
  // its boost and the -3 dB every track gets. Its level is read from the file itself, beside
  // the same stretch of the track as it was recorded (5 s earlier on the track's own clock).
  const auto rmsDb = [](std::span<const float> samples) {
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return 10 * std::log10(sum / static_cast<double>(samples.size()));
  };
  const double recordedDb = rmsDb(std::span<const float>(quiet).subspan(36 * 48000, 23 * 48000));
  const double mixedDb = rmsDb(std::span<const float>(mixed).subspan(41 * 16000, 23 * 16000));
  EXPECT_NEAR(mixedDb - recordedDb, result.levels[1].gainDb - 3.0, 1.0)
      << "recorded " << recordedDb << " dB, mixed " << mixedDb << " dB";
}

TEST_F(MixSession, ArgumentsAndEmptySessions) {
  const fs::path out = work_.path() / "mixed";
  const fs::path file = work_.path() / "plain-file";
  std::ofstream(file) << "x";
  EXPECT_EQ(tev_audio_mix(nullptr, out.c_str(), 60), -2);
  EXPECT_EQ(tev_audio_mix(session_.path().c_str(), nullptr, 60), -2);
  EXPECT_EQ(tev_audio_mix("", out.c_str(), 60), -2);
  EXPECT_EQ(tev_audio_mix(session_.path().c_str(), "", 60), -2);
  EXPECT_EQ(tev_audio_mix("/tmp/\xff\xfe", out.c_str(), 60), -2);
  EXPECT_EQ(tev_audio_mix(file.c_str(), out.c_str(), 60), -2);
  EXPECT_EQ(mix(work_.path() / "missing", out, 60), -2);
  EXPECT_FALSE(fs::exists(out));

  // No manifest, then a manifest without one valid line: nothing to mix.
  EXPECT_EQ(mix(session_.path(), out, 60), -1);
  appendLine(session_.path(), "# not a record");
  appendLine(session_.path(), manifestLine("mic", 0, "mic/000000.m4a", 0, 1000, 48000, 48000));
  appendLine(session_.path(), manifestLine("mic", 1, "../escape.m4a", 0, 1000, 48000, 48000));
  EXPECT_EQ(mix(session_.path(), out, 60), -1);

  // Valid lines whose files are all missing: not one segment opens.
  appendLine(session_.path(), manifestLine("mic", 1, "mic/000001.m4a", 0, 1000, 48000, 48000));
  EXPECT_EQ(mix(session_.path(), out, 60), -3);

  // An output path that is a file.
  addSegment(*media_, session_.path(), "mic", 1, 0, soxTone(*media_, work_.path(), 1));
  EXPECT_EQ(mix(session_.path(), file, 60), -2);
  // Relative components are resolved before use.
  const fs::path dotted = session_.path() / "mic" / ".." / "." / "mixed";
  EXPECT_EQ(mix(session_.path() / "mic" / "..", dotted, 60), 1);
  EXPECT_TRUE(fs::exists(session_.path() / "mixed" / "chunk_000.m4a"));
}

TEST_F(MixSession, StaleOutputIsReplaced) {
  addTrack(*media_, session_.path(), "mic", 0, soxTone(*media_, work_.path(), 3));
  const fs::path out = session_.path() / "mixed";
  fs::create_directories(out);
  for (const char* name : {"chunk_007.m4a", "chunk_000.m4a", "x.partial", "notes.txt"}) {
    std::ofstream(out / name) << "old";
  }
  ASSERT_EQ(mix(session_.path(), out, 60), 1);
  EXPECT_EQ(listNames(out), (std::vector<std::string>{"chunk_000.m4a", "notes.txt"}));
  EXPECT_EQ(readAll(*media_, out / "chunk_000.m4a").size(), 3u * 16000);
}

// A file-size limit makes the encoder's writes fail with EFBIG once a chunk grows past it:
// the first chunk (silence, tiny) finishes, the second (noise, large) fails.
TEST_F(MixSession, EncoderFailureLeavesNoOutput) {
  auto audio = std::vector<float>(60 * 48000, 0.0f);
  const auto noise = soxTone(*media_, work_.path(), 60, -1);
  audio.insert(audio.end(), noise.begin(), noise.end());
  addTrack(*media_, session_.path(), "mic", 0, audio);
  const fs::path out = session_.path() / "mixed";
  fs::create_directories(out);
  std::ofstream(out / "notes.txt") << "kept";

  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 60 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t code = mix(session_.path(), out, 60);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(code, -4);
  EXPECT_EQ(listNames(out), std::vector<std::string>{"notes.txt"});
  // The session is untouched: the same mix works once the disk takes the data.
  EXPECT_EQ(mix(session_.path(), out, 60), 2);
}

// The real media, whose writers throw (as an allocation that fails would) at one write call,
// counted over all of them.
class ThrowingMedia final : public media::Media {
 public:
  ThrowingMedia(media::Media& inner, int throwAt) : inner_(inner), left_(throwAt) {}

  Result<std::unique_ptr<media::AacWriter>, media::MediaError> createWriter(
      const fs::path& path, const media::WriterSettings& settings) override {
    auto created = inner_.createWriter(path, settings);
    if (!created) return created;
    return std::unique_ptr<media::AacWriter>(std::make_unique<Writer>(std::move(*created), left_));
  }
  Result<std::unique_ptr<media::AudioReader>, media::MediaError> openReader(
      const fs::path& path) override {
    return inner_.openReader(path);
  }
  Result<std::unique_ptr<media::Resampler>, media::MediaError> createResampler(
      const media::ResamplerSettings& settings) override {
    return inner_.createResampler(settings);
  }

 private:
  class Writer final : public media::AacWriter {
   public:
    Writer(std::unique_ptr<media::AacWriter> inner, int& left)
        : inner_(std::move(inner)), left_(left) {}
    Result<void, media::MediaError> write(std::span<const float> samples) override {
      if (--left_ == 0) throw std::bad_alloc();
      return inner_->write(samples);
    }
    Result<void, media::MediaError> finish() override { return inner_->finish(); }
    int64_t framesWritten() const override { return inner_->framesWritten(); }

   private:
    std::unique_ptr<media::AacWriter> inner_;
    int& left_;
  };

  media::Media& inner_;
  int left_;
};

// An exception escaping the encoder ends the mix like a failed encode: -4, and no chunk of the
// run (not even the finished first one) nor a partial file is left behind.
TEST_F(MixSession, AnEscapedExceptionLeavesNoOutput) {
  addTrack(*media_, session_.path(), "mic", 0, std::vector<float>(150 * 48000, 0.1f));
  const fs::path out = session_.path() / "mixed";
  fs::create_directories(out);
  std::ofstream(out / "notes.txt") << "kept";
  // Well into the second 60-second chunk.
  ThrowingMedia throwing(*media_, 150);
  const auto result = TevAudio::TevAudioMixer::mix(throwing, session_.path(), out, 60);
  EXPECT_EQ(result.code, -4);
  EXPECT_EQ(result.levels.size(), 1u) << "measured before the failure";
  EXPECT_EQ(listNames(out), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(mix(session_.path(), out, 60), 3);
}

TEST_F(MixSession, ReadOnlyOutputDirectory) {
  addTrack(*media_, session_.path(), "mic", 0, soxTone(*media_, work_.path(), 3));
  const fs::path out = session_.path() / "mixed";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  int32_t code = 0;
  {
    tev::test::WithoutFileOverride guard;
    ASSERT_TRUE(guard.ok());
    code = mix(session_.path(), out, 60);
  }
  // Without privileges the directory check refuses it (-2). Root's access() check still
  // answers "writable" from its permitted capabilities, so there the chunk's creation fails
  // (-4). Either way nothing is left behind.
  EXPECT_EQ(code, ::getuid() == 0 ? -4 : -2);
  EXPECT_TRUE(listNames(out).empty());
}

TEST_F(MixSession, TheCallersPriorityIsLeftAlone) {
  addTrack(*media_, session_.path(), "mic", 0, soxTone(*media_, work_.path(), 2));
  errno = 0;
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ASSERT_EQ(errno, 0);
  ASSERT_EQ(mix(session_.path(), session_.path() / "mixed", 60), 1);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

}  // namespace
}  // namespace tev::mixer_test
