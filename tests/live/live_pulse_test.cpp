// Live transcription of a real recording through the C entry points, on the test-env PulseAudio
// daemon: speech made with espeak-ng is played into the microphone's feed while the recorder
// runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/audio/temp_dir.h"
#include "tests/capture/foreign_program.h"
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

// Starts a recording with the system track and switches live transcription on; answers when the
// recording started. The model loads in the background; on a busy machine that takes seconds, and
// speech played before it listens is not heard, so this waits until it listens.
std::chrono::steady_clock::time_point startListening(const std::string& session) {
  EXPECT_EQ(tev_audio_start(session.c_str(), 1), 0);
  const auto recording_started = std::chrono::steady_clock::now();
  EXPECT_EQ(tev_live_set_enabled(1, "en_US"), 0);
  const auto listening_by = std::chrono::steady_clock::now() + 60s;
  while (tev_live_state() != 2 && std::chrono::steady_clock::now() < listening_by) {
    std::this_thread::sleep_for(50ms);
  }
  return recording_started;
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
  const auto recording_started = startListening(session);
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

// Polls the event queue on a thread of its own, noting when each event came.
class EventLog {
 public:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    json event;
  };

  EventLog() : thread_([this] { run(); }) {}
  ~EventLog() {
    done_ = true;
    thread_.join();
  }

  [[nodiscard]] std::vector<Entry> entries() {
    std::lock_guard guard(lock_);
    return entries_;
  }

  // When the first transcript event of `track` with some text came at or after `from`.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> firstWords(
      const std::string& track, std::chrono::steady_clock::time_point from) {
    std::lock_guard guard(lock_);
    for (const Entry& entry : entries_) {
      if (entry.at >= from && entry.event["type"] == "transcript" &&
          entry.event["track"] == track && entry.event["text"] != "") {
        return entry.at;
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] bool waitFor(const std::string& type, const std::string& code,
                             std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard guard(lock_);
        for (const Entry& entry : entries_) {
          if (entry.event["type"] == type && entry.event["code"] == code) return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  void run() {
    while (!done_) {
      for (json& event : drainEvents()) {
        std::lock_guard guard(lock_);
        entries_.push_back({std::chrono::steady_clock::now(), std::move(event)});
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The person's words and the other side's come as quickly: the other side's are not held back
// with what the system track's files wait for. And the other side's last words before the stop
// still make the transcript.
TEST(LivePulse, TheOtherSidesWordsComeAsSoonAsThePersonsOwn) {
  TevAudio::TempDir dir;
  // Each phrase 2.5 s into its player's stream, so that the system track captures the stream
  // before the words: the same phrase for both sides, and another for the other side's last.
  const std::string make = "cd '" + dir.path().string() +
                           "' && espeak-ng -s 150 -w one.wav 'the meeting starts at ten' && "
                           "espeak-ng -s 150 -w two.wav 'and we will review the notes' && "
                           "sox one.wav -r 48000 -c 1 phrase.wav pad 2.5 1.5 && "
                           "sox two.wav -r 48000 -c 2 last.wav pad 2.5 5";
  ASSERT_EQ(std::system(make.c_str()), 0) << "espeak-ng and sox are needed";
  const double lastWords = std::atof(
      tev::test::command_output("soxi -D '" + (dir.path() / "two.wav").string() + "'").c_str());
  ASSERT_GT(lastWords, 0.5);
  const MutedTone muted;
  drainEvents();
  EventLog log;

  const std::string session = (dir.path() / "session").string();
  const auto recording_started = startListening(session);
  ASSERT_EQ(tev_live_state(), 2);

  // A program of its own plays, as another application does: the recording leaves its own
  // descendants out of the system track. Answers when its words begin, about.
  int plays = 0;
  std::optional<tev::test::ForeignProgram> player;
  const auto play = [&](const std::string& device, const std::string& file) {
    const auto done = dir.path() / ("played" + std::to_string(++plays));
    const auto launched = std::chrono::steady_clock::now();
    player.emplace("paplay " + device + " '" + (dir.path() / file).string() + "'; touch '" +
                   done.string() + "'");
    return std::make_pair(launched + 2500ms, done);
  };
  const auto finished = [&](const std::filesystem::path& done) {
    const auto by = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < by) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(std::filesystem::exists(done)) << "the player ended";
    player.reset();
  };
  // How long after the phrase begins its first words show.
  const auto delay = [&](const std::string& device, const std::string& track) {
    const auto [spoken, done] = play(device, "phrase.wav");
    const auto by = spoken + 10s;
    std::optional<std::chrono::steady_clock::time_point> heard;
    while (!(heard = log.firstWords(track, spoken)) && std::chrono::steady_clock::now() < by) {
      std::this_thread::sleep_for(20ms);
    }
    finished(done);
    return heard ? std::chrono::duration<double>(*heard - spoken).count() : 99.0;
  };
  const double mic = delay("--device=mic_feed", "mic");
  const double system = delay("", "system");
  std::printf("first words after %.2f s into the microphone, %.2f s from another application\n",
              mic, system);
  EXPECT_LT(mic, 3.0);
  EXPECT_LE(system, mic + 1.0) << "the other side's words wait for the system track's files";

  // The other side's last phrase ends half a second before the stop.
  const auto [spoken, done] = play("", "last.wav");
  std::this_thread::sleep_until(spoken + std::chrono::milliseconds(std::lround(lastWords * 1000)) +
                                500ms);
  ASSERT_EQ(tev_audio_stop(), 0);
  player.reset();
  ASSERT_TRUE(log.waitFor("live", "stopped", 20s));

  // The recording time at which the last phrase begins, about.
  const int64_t last_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(spoken - recording_started).count();
  std::string finals;
  bool heard_last = false;
  for (const EventLog::Entry& entry : log.entries()) {
    const json& event = entry.event;
    SCOPED_TRACE(event.dump());
    ASSERT_FALSE(event.is_discarded());
    if (event["type"] == "live") {
      EXPECT_NE(event["code"], "error");
    }
    if (event["type"] == "transcript" && event["track"] == "system" && event["final"] == true &&
        event["text"] != "") {
      finals += event["text"].get<std::string>() + " | ";
      heard_last = heard_last || event["start_ms"].get<int64_t>() >= last_ms - 1000;
    }
  }
  EXPECT_TRUE(heard_last) << "the other side's last words are missing: " << finals;
}

}  // namespace
