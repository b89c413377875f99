// The engine through its C entry points while the test-env sound server goes away: restarted
// (TEV_TEST_PULSE_CTL restart) or stopped with SIGSTOP. Each test runs in a process of its own,
// alone (the server is shared by every test).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/segment_manifest.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string pulseControl() {
  const char* control = std::getenv("TEV_TEST_PULSE_CTL");
  return control ? control : "";
}

pid_t serverPid() {
  FILE* out = popen((pulseControl() + " pid").c_str(), "r");
  if (!out) return -1;
  int pid = -1;
  if (std::fscanf(out, "%d", &pid) != 1) pid = -1;
  pclose(out);
  return pid;
}

// Plays a stereo sine into the speaker until destroyed, connecting again whenever the server
// comes back.
class LoopingPlayer {
 public:
  LoopingPlayer() {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const char* command =
          "while :; do sox -q -n -r 44100 -c 2 -t wav - synth 600 sine 1000 vol 0.5 2>/dev/null "
          "| pacat --device=speaker --latency-msec=20 >/dev/null 2>&1; sleep 0.05; done";
      execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~LoopingPlayer() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class EngineServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pulseControl().empty()) << "run inside scripts/test-env";
    char pattern[] = "/tmp/tev-server-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (stopped_) kill(serverPid(), SIGCONT);
    if (tev_audio_state() != 0) static_cast<void>(tev_audio_stop());
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void pump() {
    std::vector<char> buffer(8192);
    while (tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
      events.push_back(json::parse(buffer.data()));
    }
  }

  int countEvents(const std::string& type, const std::string& code) {
    pump();
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const json& event) {
      return event.value("type", "") == type && event.value("code", "") == code;
    }));
  }

  std::map<std::string, std::vector<TevAudio::SegmentRecord>> tracks(
      const std::filesystem::path& session) {
    std::ifstream in(session / "segments.jsonl");
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::map<std::string, std::vector<TevAudio::SegmentRecord>> byTrack;
    for (const auto& record : TevAudio::readSegmentManifest(content)) {
      byTrack[record.track].push_back(record);
    }
    return byTrack;
  }

  // A short recording of both tracks works from start to stop.
  void recordNormally(const std::string& name) {
    SCOPED_TRACE("a recording after the outage: " + name);
    const auto session = root_ / name;
    events.clear();
    ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(tev_audio_stop(), 0);
    EXPECT_EQ(countEvents("warning", "system_audio_unavailable"), 0);
    EXPECT_EQ(countEvents("error", "mic_failed"), 0);
    const auto recorded = tracks(session);
    for (const char* track : {"mic", "system"}) {
      SCOPED_TRACE(track);
      ASSERT_EQ(recorded.count(track), 1u);
      EXPECT_GT(recorded.at(track).front().durationMs, 1000);
    }
  }

  // Runs `call` on a thread of its own; a call that never returns fails the test instead of
  // hanging it. The limit is far above the few seconds a bounded wait takes.
  template <class Call>
  auto returns(Call call) {
    auto result = std::async(std::launch::async, call);
    EXPECT_EQ(result.wait_for(60s), std::future_status::ready) << "the call did not return";
    return result.get();
  }

  void stopServer() {
    ASSERT_EQ(kill(serverPid(), SIGSTOP), 0);
    stopped_ = true;
  }
  void continueServer() {
    ASSERT_EQ(kill(serverPid(), SIGCONT), 0);
    stopped_ = false;
  }

  std::filesystem::path root_;
  std::vector<json> events;
  bool stopped_ = false;
};

TEST_F(EngineServer, ARestartedServerLosesOnlyTheRestartAndTheNextRecordingWorks) {
  LoopingPlayer player;
  const auto session = root_ / "restart";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(3s);
  const double restartFrom = tev_audio_elapsed_seconds();
  const auto began = Clock::now();
  ASSERT_EQ(std::system((pulseControl() + " restart").c_str()), 0);
  const double restartSeconds = secondsSince(began);
  const double restartTo = tev_audio_elapsed_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(20.0 - restartTo));
  ASSERT_EQ(tev_audio_stop(), 0);
  const double elapsed = tev_audio_elapsed_seconds();

  EXPECT_EQ(countEvents("error", "mic_failed"), 0) << "the microphone came back";
  EXPECT_GE(countEvents("warning", "system_audio_unavailable"), 1)
      << "the system track tells of its stream's end";
  const auto recorded = tracks(session);
  for (const char* name : {"mic", "system"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(recorded.count(name), 1u);
    const auto& segments = recorded.at(name);
    ASSERT_GE(segments.size(), 2u) << "one segment before the restart, one after";
    double longestGap = 0;
    for (size_t i = 1; i < segments.size(); ++i) {
      const auto& before = segments[i - 1];
      const double gap = (segments[i].offsetMs - before.offsetMs - before.durationMs) / 1000.0;
      EXPECT_GE(gap, -0.002) << "segments never overlap";
      longestGap = std::max(longestGap, gap);
    }
    EXPECT_LE(longestGap, restartSeconds + 1.0) << "restart took " << restartSeconds << " s";
    // The lost time stays lost: what came after the restart lies where it was recorded, up to
    // the stop, instead of being moved up to close the gap.
    const auto& last = segments.back();
    EXPECT_GE(last.offsetMs / 1000.0, restartFrom - 0.05);
    EXPECT_NEAR((last.offsetMs + last.durationMs) / 1000.0, elapsed, 0.5);
    EXPECT_GT(last.durationMs / 1000.0, elapsed - restartTo - 1.5);
  }
  recordNormally("after");
}

TEST_F(EngineServer, AStoppedServerCostsEachCallAFewSecondsAndIsReplacedAfterwards) {
  LoopingPlayer player;
  // Not even the first connection waits for ever.
  stopServer();
  const auto refused = root_ / "refused";
  EXPECT_EQ(returns([&] { return tev_audio_start(refused.c_str(), 1); }), 6);
  char snapshot[65536];
  EXPECT_GT(returns([&] { return tev_meeting_snapshot(snapshot, sizeof snapshot, 0); }), 0)
      << "an empty snapshot";
  continueServer();

  const auto session = root_ / "stopped";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(2s);
  stopServer();
  // A query, the recording's own device check and the snapshot (which holds its lock while it
  // waits) each give up.
  EXPECT_EQ(returns([] { return tev_audio_output_is_speakers(); }), 0);
  EXPECT_GT(returns([&] { return tev_meeting_snapshot(snapshot, sizeof snapshot, 0); }), 0);
  EXPECT_EQ(returns([] { return tev_audio_pause(); }), 0);
  const double resumedAt = tev_audio_elapsed_seconds();
  EXPECT_EQ(returns([] { return tev_audio_resume(); }), 6) << "no microphone while stopped";
  continueServer();
  ASSERT_EQ(tev_audio_resume(), 0);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(tev_audio_stop(), 0);
  const auto recorded = tracks(session);
  for (const char* name : {"mic", "system"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(recorded.count(name), 1u);
    const auto& last = recorded.at(name).back();
    EXPECT_GE(last.offsetMs / 1000.0, resumedAt - 0.05) << "audio after the server came back";
    EXPECT_GT(last.durationMs, 1500);
  }
  EXPECT_GT(tev_meeting_snapshot(snapshot, sizeof snapshot, 0), 0);
  recordNormally("after");
}

}  // namespace
