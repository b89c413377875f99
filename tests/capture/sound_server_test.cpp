// The engine through its C entry points while the test-env sound server goes away: restarted
// (TEV_TEST_PULSE_CTL restart) or stopped with SIGSTOP. Each test runs in a process of its own,
// alone (the server is shared by every test).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "tests/capture/foreign_program.h"
#include "tests/capture/paced_markers.h"
#include "tests/capture/paced_microphone.h"
#include "tests/capture/sound_server.h"
#include "tests/capture/tone_windows.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tev::test::soundServerControl;
using tev::test::soundServerPid;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Plays a stereo sine into the speaker until destroyed, connecting again whenever the server
// comes back. Another application's player, as the recording leaves this process's own
// descendants out.
class LoopingPlayer : public tev::test::ForeignProgram {
 public:
  LoopingPlayer()
      : ForeignProgram(
            "while :; do sox -q -n -r 44100 -c 2 -t wav - synth 600 sine 1000 vol 0.5 "
            "| pacat --device=speaker --latency-msec=20; sleep 0.05; done") {}
};

class EngineServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(soundServerControl().empty()) << "run inside scripts/test-env";
    char pattern[] = "/tmp/tev-server-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (stopped_) kill(soundServerPid(), SIGCONT);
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

  // The level of a stretch of a segment file in dBFS (-999 when the stretch is not in it).
  double levelDb(const std::filesystem::path& file, double from, double seconds) {
    const auto raw = root_ / (file.parent_path().filename().string() + file.stem().string());
    const std::string command = "ffmpeg -v error -y -i '" + file.string() +
                                "' -f f32le -ac 1 -ar 48000 '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) return -999;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    const size_t total = bytes.size() / sizeof(float);
    const auto first = static_cast<size_t>(std::max(from, 0.0) * 48000);
    const auto count = static_cast<size_t>(seconds * 48000);
    if (first + count > total) return -999;
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) sum += samples[i] * samples[i];
    return 10 * std::log10(std::max(sum / static_cast<double>(count), 1e-18));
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
    ASSERT_EQ(kill(soundServerPid(), SIGSTOP), 0);
    stopped_ = true;
  }
  void continueServer() {
    ASSERT_EQ(kill(soundServerPid(), SIGCONT), 0);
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
  ASSERT_EQ(std::system((soundServerControl() + " restart").c_str()), 0);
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

TEST_F(EngineServer, BothTracksRecordAgainSoonAfterALongOutage) {
  // Longer than every retry of a failed capture: only the server's return can bring them back.
  constexpr double kOutageSeconds = 12;
  constexpr double kLength = 40;
  LoopingPlayer player;
  const auto session = root_ / "outage";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(4s);
  const double lostAt = tev_audio_elapsed_seconds();
  // Away for 12 s; back once its devices deliver again.
  ASSERT_EQ(
      std::system((soundServerControl() + " restart " + std::to_string(kOutageSeconds)).c_str()),
      0);
  const double backAt = tev_audio_elapsed_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(kLength - backAt));
  EXPECT_EQ(tev_audio_state(), 1) << "recording throughout";
  ASSERT_EQ(tev_audio_stop(), 0);
  const double elapsed = tev_audio_elapsed_seconds();

  pump();
  std::map<std::string, int> resumed;
  for (const json& event : events) {
    if (event.value("code", "") == "capture_resumed") ++resumed[event.value("track", "")];
  }
  const auto recorded = tracks(session);
  for (const char* name : {"mic", "system"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(resumed[name], 1) << "the page hears that it records again";
    ASSERT_EQ(recorded.count(name), 1u);
    const auto& segments = recorded.at(name);
    // The outage stays a gap on the timeline: audio after it lies where it was recorded.
    const auto after = std::find_if(segments.begin(), segments.end(), [&](const auto& segment) {
      return segment.offsetMs / 1000.0 > lostAt + 1;
    });
    ASSERT_NE(after, segments.end()) << "nothing recorded after the outage";
    EXPECT_GE(after->offsetMs / 1000.0, lostAt + kOutageSeconds - 0.5);
    EXPECT_LE(after->offsetMs / 1000.0, backAt + 2.0);
    // Sound, not silence, in the second before the return's second second.
    EXPECT_GT(levelDb(session / after->file, backAt + 1.0 - after->offsetMs / 1000.0, 1.0), -30);
    for (size_t i = 1; i < segments.size(); ++i) {
      EXPECT_GE(segments[i].offsetMs, segments[i - 1].offsetMs + segments[i - 1].durationMs - 2)
          << "segments never overlap";
    }
    const auto& last = segments.back();
    EXPECT_NEAR((last.offsetMs + last.durationMs) / 1000.0, elapsed, 0.5) << "up to the stop";
  }
}

TEST_F(EngineServer, AQueryThatTimesOutLeavesTheCapturesRecording) {
  LoopingPlayer player;
  const auto session = root_ / "stalled";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(3s);
  pump();
  events.clear();
  // The server stops answering for longer than a query waits; the query's connection is
  // replaced, the captures' streams are kept and go on when the server does.
  stopServer();
  EXPECT_EQ(returns([] { return tev_audio_output_is_speakers(); }), 0);
  continueServer();
  // Long enough for the captures' clocks to take in what the server's standstill cost them.
  std::this_thread::sleep_for(7s);
  ASSERT_EQ(tev_audio_stop(), 0);
  const double elapsed = tev_audio_elapsed_seconds();
  EXPECT_EQ(countEvents("warning", "system_audio_unavailable"), 0) << "the system capture went on";
  EXPECT_EQ(countEvents("error", "mic_failed"), 0);
  EXPECT_EQ(countEvents("warning", "capture_resumed"), 0) << "nothing had to start again";
  const auto recorded = tracks(session);
  for (const char* name : {"mic", "system"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(recorded.count(name), 1u);
    const auto& last = recorded.at(name).back();
    EXPECT_NEAR((last.offsetMs + last.durationMs) / 1000.0, elapsed, 0.5) << "up to the stop";
    EXPECT_GT(levelDb(session / last.file, last.durationMs / 1000.0 - 1.5, 1.0), -30);
  }
}

TEST_F(EngineServer, TheMicrophonePermissionNeverWaitsForTheServer) {
  // The process's first questions, while the server takes connections but answers nothing.
  stopServer();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto asked = Clock::now();
    EXPECT_EQ(tev_audio_mic_permission(), 2) << "Linux has no permission per application";
    EXPECT_LT(secondsSince(asked), 0.5) << "answered without waiting for the server";
  }
  continueServer();
  recordNormally("after");
  EXPECT_EQ(tev_audio_mic_permission(), 2);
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

// The server stands still (SIGSTOP), as a busy machine makes it, while a microphone goes on at
// its own pace and loses what its buffer cannot hold. What the device kept is recorded where it
// was made, however late it came, and what it lost is silence where it went missing: every
// marker within 40 ms of where it was made, relative to the others, and no silence inside audio
// the device delivered. A stall shorter than the device's buffer loses nothing. The same with
// the stall in the recording's first second, before the clock knows how the stream delivers.
TEST_F(EngineServer, AMicrophoneLosingAudioWhileTheServerStallsKeepsEveryMomentInPlace) {
  using tev::test::PacedMicrophone;
  if (tev::test::onPipeWire()) {
    GTEST_SKIP() << "PipeWire pulls a pipe source at its graph's pace: it makes no microphone "
                    "with a clock of its own";
  }
  struct Stall {
    double at;  // seconds of the feed; on a whole half second, a quarter from the markers
    double seconds;
  };
  struct Case {
    const char* name;
    double startAt;
    std::vector<Stall> stalls;
    double stopAt;
  };
  const Case cases[] = {
      {"stalls of 1.5, 0.5 and 2.5 s", 1.0, {{2.5, 1.5}, {6.0, 0.5}, {8.5, 2.5}}, 13.0},
      {"a stall in the recording's first second", 1.0, {{1.5, 1.4}}, 5.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = root_ / ("paced" + std::to_string(&c - cases));
    std::vector<float> line;  // the microphone track, 48 kHz from the recording's start
    std::vector<bool> kept;
    double originAt = 0;  // the recording's time 0, in seconds of the feed
    double later = 0;     // how much later than the case says the stalls and the stop come
    {
      PacedMicrophone mic(root_, "pacedmic");
      ASSERT_TRUE(mic.running()) << "the pipe source and a pipe of its size";
      ASSERT_GT(mic.bufferSeconds(), 0.5);
      ASSERT_EQ(std::system("pactl set-default-source pacedmic"), 0);
      mic.waitUntil(c.startAt);
      ASSERT_EQ(tev_audio_start(session.c_str(), 0), 0);
      originAt = mic.seconds() - tev_audio_elapsed_seconds();
      // A loaded machine can take tenths of a second to open the streams: the stalls then come
      // as much later, in whole half seconds, so that each still falls where the case puts it
      // against the markers and the first one still soon after the streams opened.
      const double startedAt = mic.seconds();
      later = std::max(0.0, std::ceil((startedAt + 0.1 - c.stalls.front().at) * 2) / 2);
      for (const Stall& stall : c.stalls) {
        mic.waitUntil(stall.at + later);
        stopServer();
        mic.waitUntil(stall.at + later + stall.seconds);
        continueServer();
      }
      mic.waitUntil(c.stopAt + later);
      ASSERT_EQ(tev_audio_stop(), 0);
      mic.stop();
      ASSERT_EQ(std::system("pactl set-default-source mic"), 0);
      kept = mic.kept();
    }
    const double stopAt = c.stopAt + later;
    const auto recorded = tracks(session);
    ASSERT_EQ(recorded.count("mic"), 1u);
    for (const auto& record : recorded.at("mic")) {
      const auto samples = tev::test::decodeSegment(session / record.file, record.frames);
      const auto first = static_cast<size_t>(std::llround(record.offsetMs * 48.0));
      if (line.size() < first + samples.size()) line.resize(first + samples.size(), 0.0f);
      std::copy(samples.begin(), samples.end(), line.begin() + static_cast<std::ptrdiff_t>(first));
    }

    // The markers the device delivered whole, in seconds of the feed, from half a second into
    // the recording to half a second before its end.
    const auto made = tev::test::wholeMarkers(kept, originAt + 0.5, stopAt - 0.5);
    const auto heard = tev::test::markerOnsets(line);
    std::string listed = "heard at";
    for (const double at : heard) listed += " " + std::to_string(at);
    listed += "; made at";
    for (const double at : made) listed += " " + std::to_string(at);
    SCOPED_TRACE(listed);
    ASSERT_GE(heard.size(), 4u);
    // The recording's time is the engine's from its start: a marker is heard where it was made,
    // give or take the way through the server.
    const double offset = tev::test::agreedOffset(heard, made, -originAt, 0.15);
    for (const double m : made) {
      if (m + offset < 0.5 || m + offset > static_cast<double>(line.size()) / 48'000 - 0.5)
        continue;
      EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                              [&](double h) { return std::fabs(h - m - offset) <= 0.04; }))
          << "the marker made at " << m << " s of the feed is within 40 ms of its place";
    }
    for (const double h : heard) {
      if (h - offset < originAt + 0.4 || h - offset > stopAt - 0.6) continue;
      EXPECT_TRUE(std::any_of(made.begin(), made.end(),
                              [&](double m) { return std::fabs(h - m - offset) <= 0.04; }))
          << "the marker heard at " << h << " s is one the device delivered, in its place";
    }
    // Every 10 ms of the track holds sound where the device delivered all of the 30 ms around
    // it; the edges of the recording are left out.
    for (const double at : tev::test::silenceInDelivered(line, kept, offset)) {
      ADD_FAILURE() << "silence at " << at << " s of the recording, inside audio the device "
                    << "delivered (" << at - offset << " s of the feed)";
    }
  }
}

}  // namespace
