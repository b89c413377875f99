// Live transcription of a real recording through the C entry points, on the test-env PulseAudio
// daemon: speech made with espeak-ng is played into the microphone's feed while the recorder
// runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/audio/temp_dir.h"
#include "tests/support/command_output.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The test tone under the microphone is as loud as speech and would hide it: its stream is
// muted while a test runs (the test runs alone) and unmuted afterwards.
class MutedTone {
 public:
  MutedTone() { set(1); }
  ~MutedTone() { set(0); }

 private:
  static void set(int mute) {
    const std::string feed =
        tev::test::command_output("pactl list short sinks | awk '$2==\"mic_feed\"{print $1}'");
    ASSERT_FALSE(feed.empty()) << "run under scripts/test-env";
    const std::string inputs = tev::test::command_output(
        "pactl list short sink-inputs | awk '$2==" + feed.substr(0, feed.find('\n')) +
        "{print $1}'");
    std::size_t at = 0;
    while (at < inputs.size()) {
      const std::size_t end = inputs.find('\n', at);
      const std::string index = inputs.substr(at, end - at);
      if (!index.empty()) {
        EXPECT_EQ(std::system(
                      ("pactl set-sink-input-mute " + index + " " + std::to_string(mute)).c_str()),
                  0);
      }
      at = end == std::string::npos ? inputs.size() : end + 1;
    }
  }
};

std::vector<json> drainEvents() {
  std::vector<json> events;
  std::vector<char> buffer(65536);
  while (tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
    events.push_back(json::parse(buffer.data(), nullptr, false));
  }
  return events;
}

TEST(LivePulse, SwitchedOnDuringARecordingItReportsStartedTranscriptsAndStopped) {
  TevAudio::TempDir dir;
  const auto speech = dir.path() / "speech.wav";
  // Two sentences with a pause between them, then quiet: the analyzer ends an utterance at
  // each pause.
  const std::string make =
      "cd '" + dir.path().string() +
      "' && espeak-ng -s 150 -w one.wav 'the meeting starts at ten' && "
      "espeak-ng -s 150 -w two.wav 'and we will review the notes' && "
      "sox one.wav -r 48000 -c 1 a.wav pad 0.3 1.5 && sox two.wav -r 48000 -c 1 b.wav pad 0 1.5 "
      "&& sox a.wav b.wav '" +
      speech.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "espeak-ng and sox are needed";
  const MutedTone muted;

  const std::string session = (dir.path() / "session").string();
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  const auto recording_started = std::chrono::steady_clock::now();
  ASSERT_EQ(tev_live_set_enabled(1, "en_US"), 0);
  // The model loads in the background; on a busy machine that takes seconds, and speech played
  // before it listens is not heard.
  const auto listening_by = std::chrono::steady_clock::now() + 60s;
  while (tev_live_state() != 2 && std::chrono::steady_clock::now() < listening_by) {
    std::this_thread::sleep_for(50ms);
  }
  const auto played_after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - recording_started);
  const std::string play = "paplay --device=mic_feed '" + speech.string() + "'";
  EXPECT_EQ(std::system(play.c_str()), 0);
  EXPECT_EQ(tev_live_state(), 2) << "listening";
  ASSERT_EQ(tev_audio_stop(), 0);

  // Finishing tracks deliver their last finals within seconds of the stop.
  std::vector<json> events;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    for (json& event : drainEvents()) {
      stopped = stopped || (event["type"] == "live" && event["code"] == "stopped");
      events.push_back(std::move(event));
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(stopped);
  EXPECT_EQ(tev_live_state(), 0);

  std::optional<int64_t> run;
  std::vector<json> finals;
  for (const json& event : events) {
    SCOPED_TRACE(event.dump());
    ASSERT_FALSE(event.is_discarded());
    if (event["type"] == "live") {
      EXPECT_NE(event["code"], "error");
      if (event["code"] == "started") {
        EXPECT_EQ(event["engine"], "speech_analyzer");
        EXPECT_EQ(event["locale"], "en_US");
        run = event["run"].get<int64_t>();
      }
    }
    if (event["type"] == "transcript") {
      ASSERT_TRUE(run) << "transcripts come after \"started\"";
      EXPECT_EQ(event["run"], *run);
      EXPECT_EQ(event["track"], "mic") << "the system track heard nothing";
      if (event["final"] == true && event["text"] != "") finals.push_back(event);
    }
  }
  ASSERT_TRUE(run) << "no \"started\" event";
  ASSERT_FALSE(finals.empty());
  EXPECT_EQ(finals.front()["segment"], 1);
  // The first sentence begins 0.3 s into the played audio, which starts once the model listens.
  EXPECT_GT(finals.front()["start_ms"].get<int64_t>(), 0);
  EXPECT_LT(finals.front()["start_ms"].get<int64_t>(), played_after.count() + 3000);
}

}  // namespace
