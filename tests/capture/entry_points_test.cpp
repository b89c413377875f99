// The recorder's C entry points on the fake sound system (TEV_AUDIO_BACKEND=fake). Each test runs
// in a process of its own, so each sets up the environment before its first call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tev_audio.h"

namespace {

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TEV_AUDIO_BACKEND", "fake", 1);
    char pattern[] = "/tmp/tev-entry-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    if (tev_audio_state() != 0) static_cast<void>(tev_audio_stop());
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  static int queuedEvents() {
    int count = 0;
    char buffer[4096];
    while (tev_audio_next_event(buffer, sizeof buffer) > 0) ++count;
    return count;
  }
  std::filesystem::path root;
};

TEST_F(EntryPoints, BadPathsAreRefusedWithoutAnyEffect) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"null", nullptr},
      {"empty", ""},
      {"a lone continuation byte", "/tmp/\x80session"},
      {"a truncated sequence", "/tmp/session\xE2\x82"},
      {"an overlong slash", "/tmp/\xC0\xAFsession"},
      {"an encoded surrogate", "/tmp/\xED\xA0\x80"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tev_audio_start(path, 1), 7);
    EXPECT_EQ(tev_audio_state(), 0);
    EXPECT_EQ(queuedEvents(), 0);
  }
  EXPECT_EQ(tev_audio_elapsed_seconds(), 0.0) << "no recording started yet";
  // Valid UTF-8 beyond ASCII is a path like any other.
  const std::string named = (root / "caf\xC3\xA9 \xF0\x9F\x8E\x99").string();
  EXPECT_EQ(tev_audio_start(named.c_str(), 0), 0);
  EXPECT_TRUE(std::filesystem::is_directory(named));
  EXPECT_EQ(tev_audio_stop(), 0);
}

TEST_F(EntryPoints, ControlCodesAndLevelsThroughTheCBoundary) {
  EXPECT_EQ(tev_audio_pause(), 8);
  EXPECT_EQ(tev_audio_resume(), 8);
  EXPECT_EQ(tev_audio_stop(), 8);
  double mic = 1, system = 1;
  tev_audio_levels(&mic, &system);
  EXPECT_EQ(mic, -160.0);
  EXPECT_EQ(system, -160.0);
  tev_audio_levels(nullptr, nullptr);

  const std::string dir = (root / "s").string();
  ASSERT_EQ(tev_audio_start(dir.c_str(), 1), 0);
  EXPECT_EQ(tev_audio_start(dir.c_str(), 1), 1);
  EXPECT_EQ(tev_audio_state(), 1);
  EXPECT_EQ(tev_audio_pause(), 0);
  EXPECT_EQ(tev_audio_pause(), 0);
  EXPECT_EQ(tev_audio_state(), 2);
  EXPECT_EQ(tev_audio_resume(), 0);
  EXPECT_EQ(tev_audio_stop(), 0);
  const double elapsed = tev_audio_elapsed_seconds();
  EXPECT_GT(elapsed, 0.0);
  EXPECT_EQ(tev_audio_elapsed_seconds(), elapsed);
}

TEST_F(EntryPoints, PermissionComesFromTheSoundSystem) {
  setenv("TEV_FAKE_MIC_PERMISSION", "0", 1);
  setenv("TEV_FAKE_MIC_PERMISSION_AFTER_REQUEST", "1", 1);
  EXPECT_EQ(tev_audio_mic_permission(), 0);
  const std::string dir = (root / "s").string();
  EXPECT_EQ(tev_audio_start(dir.c_str(), 1), 3);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(tev_audio_request_mic_permission(), 1);
  EXPECT_EQ(tev_audio_mic_permission(), 1);
  EXPECT_EQ(tev_audio_start(dir.c_str(), 1), 2);
  EXPECT_EQ(tev_audio_output_is_speakers(), 0);
}

TEST_F(EntryPoints, SpeakerOutputIsReported) {
  setenv("TEV_FAKE_SPEAKER", "1", 1);
  EXPECT_EQ(tev_audio_output_is_speakers(), 1);
}

}  // namespace
