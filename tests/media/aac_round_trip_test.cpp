#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "tests/support/command_output.h"

namespace tev::media {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tev-media-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Three tones that share no period, so a shifted copy never lines up with the original.
std::vector<float> sine(int64_t frames, int rate) {
  std::vector<float> samples(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    samples[static_cast<size_t>(i)] =
        static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                           0.15 * std::sin(2 * std::numbers::pi * 97.3 * t) +
                           0.1 * std::sin(2 * std::numbers::pi * 1234.5 * t));
  }
  return samples;
}

void writeFile(Media& media, const fs::path& path, const std::vector<float>& samples, int rate,
               size_t piece) {
  auto writer = media.createWriter(path, WriterSettings{rate, 64000});
  ASSERT_TRUE(writer) << describe(writer.error());
  for (size_t at = 0; at < samples.size(); at += piece) {
    const size_t n = std::min(piece, samples.size() - at);
    ASSERT_TRUE((*writer)->write(std::span(samples).subspan(at, n)));
  }
  EXPECT_EQ((*writer)->framesWritten(), static_cast<int64_t>(samples.size()));
  auto finished = (*writer)->finish();
  ASSERT_TRUE(finished) << describe(finished.error());
}

std::vector<float> readAll(AudioReader& reader) {
  std::vector<float> all;
  std::vector<float> block(3000);
  for (;;) {
    auto n = reader.read(block);
    EXPECT_TRUE(n) << describe(n.error());
    if (!n || *n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(*n));
  }
  return all;
}

TEST(AacRoundTrip, ReadsBackExactlyTheFramesWritten) {
  struct Case {
    int64_t frames;
    int rate;
    size_t piece;
  };
  const Case cases[] = {
      {1, 48000, 8192},     {1000, 48000, 8192},   {1024, 48000, 1024},    {1025, 48000, 333},
      {48000, 48000, 8192}, {100003, 48000, 8192}, {1440000, 48000, 8192}, {16001, 16000, 4096},
  };
  auto media = createFfmpegMedia();
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.frames) + " at " + std::to_string(c.rate));
    const fs::path path = dir.path() / ("t" + std::to_string(c.frames) + ".m4a");
    const auto samples = sine(c.frames, c.rate);
    writeFile(*media, path, samples, c.rate, c.piece);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reader = media->openReader(path);
    ASSERT_TRUE(reader) << describe(reader.error());
    EXPECT_EQ((*reader)->sampleRate(), c.rate);
    EXPECT_EQ((*reader)->lengthFrames(), c.frames);
    const auto back = readAll(**reader);
    ASSERT_EQ(static_cast<int64_t>(back.size()), c.frames);

    EXPECT_NEAR(tev::test::probe_duration(path), static_cast<double>(c.frames) / c.rate, 1e-5);

    if (c.frames >= 48000) {
      // Lossy, but aligned: no other lag within an encoder frame fits the original better,
      // so neither priming nor a lost packet shifted the audio.
      const auto errorAt = [&](int lag) {
        double sum = 0;
        for (size_t i = 4096; i < 24096; ++i) {
          const double d = back[i] - samples[static_cast<size_t>(static_cast<long>(i) + lag)];
          sum += d * d;
        }
        return sum;
      };
      int best = 0;
      for (int lag = -1100; lag <= 1100; ++lag) {
        if (errorAt(lag) < errorAt(best)) best = lag;
      }
      EXPECT_EQ(best, 0);
    }
  }
}

// A source that breaks (an output looped back into itself grows without bound until it is
// infinite; a broken filter hands over NaN) must not break the segment: those samples become
// silence or are held to a bound, the encoder keeps its pace, and the tone after them reads back
// whole.
TEST(AacWriter, SamplesThatAreNotAudioCostOnlyTheirOwnMoment) {
  constexpr int kRate = 48000;
  const float kInfinity = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    float value;
  };
  const Case cases[] = {
      {"not a number", std::numeric_limits<float>::quiet_NaN()},
      {"infinite", kInfinity},
      {"minus infinite", -kInfinity},
      {"finite but huge", 1e30f},
  };
  auto media = createFfmpegMedia();
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto samples = sine(3 * kRate, kRate);
    std::fill(samples.begin() + kRate, samples.begin() + kRate + kRate / 10, c.value);
    const fs::path path = dir.path() / "broken.m4a";
    writeFile(*media, path, samples, kRate, 8192);
    auto reader = media->openReader(path);
    ASSERT_TRUE(reader) << describe(reader.error());
    const auto back = readAll(**reader);
    ASSERT_EQ(back.size(), samples.size());
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](float s) { return std::abs(s) <= 8; }))
        << "every sample read back is audio";
    // The last second, well clear of the broken moment and the encoder's frames around it.
    double error = 0;
    double energy = 0;
    for (size_t i = 2 * kRate; i < back.size(); ++i) {
      error += (back[i] - samples[i]) * (back[i] - samples[i]);
      energy += samples[i] * samples[i];
    }
    EXPECT_LT(error, 0.01 * energy) << "the tone after it";
  }
}

// A spoken sentence at 48 kHz mono, made with espeak-ng and sox.
std::vector<float> spokenSentence(const fs::path& folder) {
  const fs::path raw = folder / "voice.f32";
  const std::string command =
      "espeak-ng -v en-us --stdout 'Good morning everyone, let us go through the quarterly "
      "numbers and then decide on the hiring plan.' 2>/dev/null | sox -q -t wav - -t raw -r 48000 "
      "-c 1 -e float -b 32 '" +
      raw.string() + "'";
  std::vector<float> samples;
  if (std::system(command.c_str()) != 0) return samples;
  FILE* file = std::fopen(raw.c_str(), "rb");
  if (file == nullptr) return samples;
  float buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, sizeof(float), 4096, file)) > 0) {
    samples.insert(samples.end(), buffer, buffer + n);
  }
  std::fclose(file);
  return samples;
}

// Speech is what a meeting records: at 64 kbit/s for one channel the encoder keeps a voice's
// waveform well above the noise of its coding (FFmpeg's default two-loop search leaves about
// 20 dB here, its fast search about 30 dB).
TEST(AacRoundTrip, KeepsASpokenSentenceCloseToItsWaveform) {
  auto media = createFfmpegMedia();
  TempDir dir;
  const auto samples = spokenSentence(dir.path());
  ASSERT_GT(samples.size(), 48000u);
  const fs::path path = dir.path() / "voice.m4a";
  writeFile(*media, path, samples, 48000, 8192);
  auto reader = media->openReader(path);
  ASSERT_TRUE(reader) << describe(reader.error());
  const auto back = readAll(**reader);
  ASSERT_EQ(back.size(), samples.size());
  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double d = static_cast<double>(back[i]) - samples[i];
    signal += static_cast<double>(samples[i]) * samples[i];
    error += d * d;
  }
  const double snr = 10 * std::log10(signal / std::max(error, 1e-20));
  EXPECT_GT(snr, 25.0);
}

// Root ignores directory permissions; take away the override for the life of a scope so a
// read-only folder is read-only for this process too.
class WithoutDacOverride {
 public:
  WithoutDacOverride() { ok_ = setEffective(false); }
  ~WithoutDacOverride() { setEffective(true); }
  bool ok() const { return ok_; }

 private:
  static bool setEffective(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << CAP_DAC_OVERRIDE;
    data[0].effective =
        on ? (data[0].effective | (data[0].permitted & bit)) : (data[0].effective & ~bit);
    return ::syscall(SYS_capset, &header, data) == 0;
  }
  bool ok_ = false;
};

TEST(AacWriter, FailsInAReadOnlyFolderAndLeavesNothing) {
  auto media = createFfmpegMedia();
  TempDir dir;
  const fs::path folder = dir.path() / "locked";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  WithoutDacOverride guard;
  ASSERT_TRUE(guard.ok());
  auto writer = media->createWriter(folder / "000001.m4a", WriterSettings{});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind, MediaErrorKind::Io);
  EXPECT_NE(writer.error().detail.find("Permission denied"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(AacWriter, ReplacesAnExistingFileWithModeSixHundred) {
  auto media = createFfmpegMedia();
  TempDir dir;
  const fs::path path = dir.path() / "again.m4a";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("old contents that are not audio", f);
    std::fclose(f);
  }
  fs::permissions(path, fs::perms::all);
  writeFile(*media, path, sine(5000, 48000), 48000, 8192);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto reader = media->openReader(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->lengthFrames(), 5000);
}

TEST(AudioReader, RefusesFilesThatAreNotAudio) {
  auto media = createFfmpegMedia();
  TempDir dir;
  writeFile(*media, dir.path() / "good.m4a", sine(48000, 48000), 48000, 8192);
  const auto write = [&](const char* name, const std::string& bytes) {
    FILE* f = std::fopen((dir.path() / name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write("empty.m4a", "");
  write("text.m4a", std::string(4096, 'x'));
  {
    // The first kilobyte of a real file: a header that promises data which is not there.
    FILE* f = std::fopen((dir.path() / "good.m4a").c_str(), "rb");
    std::string head(1024, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    write("truncated.m4a", head);
  }
  for (const char* name : {"empty.m4a", "text.m4a", "truncated.m4a", "missing.m4a"}) {
    SCOPED_TRACE(name);
    auto reader = media->openReader(dir.path() / name);
    if (reader) {
      // A container that opens must not yield audio it does not hold.
      EXPECT_EQ(readAll(**reader).size(), 0u);
    } else {
      EXPECT_FALSE(reader.error().detail.empty());
    }
  }
  auto missing = media->openReader(dir.path() / "missing.m4a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, MediaErrorKind::Io);
}

}  // namespace
}  // namespace tev::media

namespace tev::media {
namespace {

// The level, in dB against full scale, of a tone of `hertz` at 48 kHz after conversion to
// 16 kHz at `quality` (the filter's start and end left out).
double convertedLevelDb(int quality, double hertz) {
  const auto media = createFfmpegMedia();
  auto resampler = media->createResampler(ResamplerSettings{48'000, 16'000, 1, quality});
  EXPECT_TRUE(resampler);
  if (!resampler) return 0;
  std::vector<float> tone(48'000);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) /
                                          48'000.0));
  }
  std::vector<float> out(static_cast<size_t>((*resampler)->maxOutputFrames(48'000)));
  const auto made = (*resampler)->process(tone, out);
  EXPECT_TRUE(made);
  if (!made) return 0;
  double sum = 0;
  const size_t from = 1'000;
  const size_t to = *made - 1'000;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(out[i]) * out[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-30) + 3.0103;
}

// The tracks convert at quality 96: the speech band up to 7 kHz keeps its level, and a tone just
// above the new Nyquist rate, which would fold back to 7.6 kHz, is all but gone; swresample's
// default filter (quality 48) lets it through at a fifth of its level.
TEST(Resampler, QualityKeepsTheBandAndFoldsLessOfWhatLiesAbove) {
  struct Case {
    double hertz;
    double atLeastDb;
    double atMostDb;
  };
  const Case cases[] = {{1'000, -0.1, 0.1}, {7'000, -0.5, 0.1}, {8'400, -200, -40},
                        {9'000, -200, -90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hertz);
    const double level = convertedLevelDb(96, c.hertz);
    EXPECT_GE(level, c.atLeastDb);
    EXPECT_LE(level, c.atMostDb);
  }
  EXPECT_GT(convertedLevelDb(48, 8'400), -30) << "the setting is what made the difference";
}

}  // namespace
}  // namespace tev::media
