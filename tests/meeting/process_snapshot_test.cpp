#include "audio/meeting/process_snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/audio/fake/fake_audio_clients.h"

namespace TevAudio {
namespace {

using tev::audio::ClientStream;
using tev::audio::FakeAudioClients;
using tev::audio::FakeProcessTable;
using tev::audio::ProcessRecord;

constexpr int32_t kOwnPid = 500;

class ProcessSnapshot : public ::testing::Test {
 protected:
  ProcessSnapshot() {
    processes.add({kOwnPid, 1, "/usr/bin/tev", "", ""});
    // Our web view's process, two levels below us (behind the sandbox launcher).
    processes.add({510, kOwnPid, "/usr/bin/bwrap", "", ""});
    processes.add({511, 510, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "", ""});
    processes.add({600, 1, "/opt/zoom/zoom", "", ""});
    processes.add({700, 1, "/opt/google/chrome/chrome", "", ""});
    processes.add({701, 700, "/opt/google/chrome/chrome", "", ""});
    processes.add({800, 1, "/app/bin/slack", "com.slack.Slack", ""});
    processes.add({900, 1, "/usr/bin/arecord", "", ""});
  }

  nlohmann::json document() {
    std::vector<char> buffer(8192);
    const int32_t n = meetingSnapshot(clients, processes, kOwnPid, 5, buffer.data(),
                                      static_cast<int32_t>(buffer.size()));
    EXPECT_GT(n, 0);
    return nlohmann::json::parse(std::string(buffer.data(), static_cast<std::size_t>(n)));
  }

  FakeAudioClients clients;
  FakeProcessTable processes;
};

TEST_F(ProcessSnapshot, GroupsStreamsByProcessAndLeavesOutOurOwn) {
  clients.set({
      {600, true, false, "zoom", "", ""},
      {600, false, true, "zoom", "", ""},
      {701, true, false, "chrome", "", ""},  // the browser's audio service
      {800, false, true, "slack", "", ""},
      {kOwnPid, true, false, "tev", "", ""},
      {511, true, false, "WebKitWebProcess", "", ""},
      {900, true, false, "arecord", "", ""},
  });
  const auto doc = document();
  EXPECT_TRUE(doc["other_input"].get<bool>());
  const auto& list = doc["processes"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["app"], "com.google.chrome");
  EXPECT_EQ(list[0]["pid"], 701);
  EXPECT_EQ(list[0]["kind"], "browser");
  EXPECT_EQ(list[1]["app"], "com.tinyspeck.slackmacgap");
  EXPECT_EQ(list[1]["bundle_id"], "com.slack.Slack");
  EXPECT_EQ(list[2]["app"], "us.zoom.xos");
  EXPECT_TRUE(list[2]["input"].get<bool>());
  EXPECT_TRUE(list[2]["output"].get<bool>());
}

TEST_F(ProcessSnapshot, StreamTextsAreOnlyMatched) {
  // A client may call itself anything; a hostile name is just a name that matches nothing.
  clients.set({{-1, true, false, "../../../bin/sh; rm -rf /", "", ""},
               {-1, true, false, "zoom", "", ""},
               {4'000'000, true, false, "", "", ""}});
  const auto doc = document();
  ASSERT_EQ(doc["processes"].size(), 1u);
  EXPECT_EQ(doc["processes"][0]["app"], "us.zoom.xos");
  EXPECT_EQ(doc["processes"][0]["pid"], -1);
  EXPECT_TRUE(doc["other_input"].get<bool>());
}

TEST_F(ProcessSnapshot, NoSoundServerIsAnEmptySnapshot) {
  clients.setServerUp(false);
  const auto doc = document();
  EXPECT_TRUE(doc["processes"].empty());
  EXPECT_FALSE(doc["other_input"].get<bool>());
  EXPECT_TRUE(doc["browser_call_title"].is_null());
}

TEST(ProcText, StatAndCgroup) {
  EXPECT_EQ(tev::audio::parentPidFromStat("42 (my (odd) prog) S 17 42 42 0 -1"), 17);
  EXPECT_EQ(tev::audio::parentPidFromStat("42 (x"), std::nullopt);
  struct Case {
    const char* cgroup;
    const char* flatpak;
    const char* snap;
  };
  const Case cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-flatpak-us.zoom.Zoom-12345.scope\n",
       "us.zoom.Zoom", ""},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "snap.zoom-client.zoom-client-3f2a.scope\n",
       "", "zoom-client"},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cgroup);
    const auto ids = tev::audio::sandboxFromCgroup(c.cgroup);
    EXPECT_EQ(ids.flatpakId, c.flatpak);
    EXPECT_EQ(ids.snapName, c.snap);
  }
}

}  // namespace
}  // namespace TevAudio
