#include "platform/media/fake/fake_media.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace tev::media {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tev-fake-media-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(FakeMedia, KeepsWhatWasWrittenAndScriptsFailures) {
  TempDir dir;
  FakeMedia media;
  const fs::path path = dir.path / "a.m4a";
  std::vector<float> samples(1025);
  std::iota(samples.begin(), samples.end(), 0.0f);

  media.failCreates(1);
  EXPECT_FALSE(media.createWriter(path, {}));
  EXPECT_FALSE(fs::exists(path));

  auto writer = media.createWriter(path, {});
  ASSERT_TRUE(writer);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  media.failWrites(1);
  EXPECT_FALSE((*writer)->write(samples));
  EXPECT_FALSE(media.openReader(path));  // exists, but holds no audio until finished
  auto again = media.createWriter(path, {});
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->write(samples));
  ASSERT_TRUE((*again)->finish());

  auto reader = media.openReader(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->lengthFrames(), 1025);
  std::vector<float> back(4096);
  auto n = (*reader)->read(back);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1025u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), back.begin()));
  EXPECT_EQ(media.openReader(dir.path / "missing.m4a").error().kind, MediaErrorKind::Io);
}

TEST(FakeMedia, ResamplerGivesExactCounts) {
  struct Case {
    double in;
    int out;
    int channels;
    size_t frames;
    size_t expected;
  };
  const Case cases[] = {
      {48000, 16000, 1, 48000, 16000},
      {44100, 48000, 1, 44100, 48000},
      {16000, 48000, 2, 1000, 3000},
  };
  FakeMedia media;
  for (const Case& c : cases) {
    auto resampler = media.createResampler({c.in, c.out, c.channels});
    ASSERT_TRUE(resampler);
    std::vector<float> input(c.frames * static_cast<size_t>(c.channels), 0.5f);
    size_t total = 0;
    for (size_t at = 0; at < input.size(); at += 960 * static_cast<size_t>(c.channels)) {
      const size_t n = std::min(input.size() - at, 960 * static_cast<size_t>(c.channels));
      std::vector<float> out(static_cast<size_t>((*resampler)->maxOutputFrames(960)));
      auto got = (*resampler)->process(std::span(input).subspan(at, n), out);
      ASSERT_TRUE(got);
      for (size_t i = 0; i < *got; ++i) EXPECT_FLOAT_EQ(out[i], 0.5f);
      total += *got;
    }
    std::vector<float> tail(static_cast<size_t>((*resampler)->maxOutputFrames(0)));
    auto flushed = (*resampler)->flush(tail);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(total + *flushed, c.expected) << c.in << " -> " << c.out;
  }
}

}  // namespace
}  // namespace tev::media
