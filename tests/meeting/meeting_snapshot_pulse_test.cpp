// The snapshot against the test sound server, with programs named like meeting applications.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/meeting/process_snapshot.h"
#include "renamed_recorder.h"
#include "tests/support/temp_dir.h"
#include "tev_audio.h"

namespace TevAudio {
namespace {

using namespace std::chrono_literals;

nlohmann::json snapshot() {
  std::vector<char> buffer(8192);
  const int32_t n = tev_meeting_snapshot(buffer.data(), static_cast<int32_t>(buffer.size()), 0);
  if (n <= 0) return nullptr;
  return nlohmann::json::parse(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

// Polls until `ready` holds for the snapshot (the server registers a stream within
// milliseconds; the bound is generous for a busy machine).
template <class F>
nlohmann::json wait_for(F ready) {
  nlohmann::json doc;
  for (int i = 0; i < 200; ++i) {
    doc = snapshot();
    if (!doc.is_null() && ready(doc)) return doc;
    std::this_thread::sleep_for(50ms);
  }
  return doc;
}

bool lists(const nlohmann::json& doc, const std::string& app, pid_t pid) {
  for (const auto& p : doc["processes"]) {
    if (p["app"] == app && p["pid"] == pid) return true;
  }
  return false;
}

TEST(MeetingSnapshotPulse, RenamedRecorderIsAMeetingApplication) {
  tev::test::TempDir temp;
  tev::test::RenamedRecorder zoom(temp.path(), "zoom", {"--record", "-d", "mic", "--raw"});
  ASSERT_GT(zoom.pid(), 0);
  const auto doc =
      wait_for([&](const nlohmann::json& d) { return lists(d, "us.zoom.xos", zoom.pid()); });
  ASSERT_TRUE(lists(doc, "us.zoom.xos", zoom.pid())) << doc.dump();
  for (const auto& p : doc["processes"]) {
    if (p["pid"] != zoom.pid()) continue;
    EXPECT_EQ(p["kind"], "native");
    EXPECT_EQ(p["bundle_id"], "zoom");
    EXPECT_TRUE(p["input"].get<bool>());
  }
  zoom.stop();
  const auto after =
      wait_for([&](const nlohmann::json& d) { return !lists(d, "us.zoom.xos", zoom.pid()); });
  EXPECT_FALSE(lists(after, "us.zoom.xos", zoom.pid())) << after.dump();
}

TEST(MeetingSnapshotPulse, MonitorRecordingIsNotInputAndPlaybackIsOutput) {
  tev::test::TempDir temp;
  // Recording what the speaker plays is not using the microphone.
  tev::test::RenamedRecorder monitor(temp.path(), "firefox",
                                     {"--record", "-d", "speaker.monitor", "--raw"});
  tev::test::RenamedRecorder player(temp.path(), "slack", {"--playback", "--raw", "/dev/zero"});
  const auto doc = wait_for(
      [&](const nlohmann::json& d) { return lists(d, "com.tinyspeck.slackmacgap", player.pid()); });
  ASSERT_TRUE(lists(doc, "com.tinyspeck.slackmacgap", player.pid())) << doc.dump();
  // Other tests may run their own programs on the same server: look at ours only.
  for (const auto& p : doc["processes"]) {
    EXPECT_NE(p["pid"], monitor.pid()) << p.dump();
    if (p["pid"] == player.pid()) {
      EXPECT_FALSE(p["input"].get<bool>());
      EXPECT_TRUE(p["output"].get<bool>());
    }
  }
}

}  // namespace
}  // namespace TevAudio
