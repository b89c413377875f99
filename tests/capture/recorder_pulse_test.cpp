// The whole engine through its C entry points against the test-env PulseAudio daemon: default
// source "mic" (48 kHz mono, 440 Hz sine of amplitude 0.25), default sink "speaker" (44.1 kHz
// stereo null sink marked as built in). Each test runs in a process of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/segment_manifest.h"
#include "tests/capture/foreign_program.h"
#include "tests/capture/loudest_levels.h"
#include "tests/capture/sound_server.h"
#include "tests/capture/tone_windows.h"
#include "tests/support/command_output.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Plays a stereo sine into the default sink for `seconds`, in the background.
class Player {
 public:
  Player(double seconds, double amplitude, int frequency = 1000) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const std::string command = "sox -q -n -r 44100 -c 2 -t wav - synth " +
                                  std::to_string(seconds) + " sine " + std::to_string(frequency) +
                                  " vol " + std::to_string(amplitude) +
                                  " 2>/dev/null | pacat --device=speaker --latency-msec=20";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Player() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A player that is not this process's descendant, as another application is. It plays a stereo
// sine into `sink` until destroyed.
class ForeignPlayer : public tev::test::ForeignProgram {
 public:
  ForeignPlayer(const std::string& sink, int frequency)
      : ForeignProgram("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 60 sine " +
                       std::to_string(frequency) +
                       " vol 0.3 | pacat --raw --format=s16le --rate=44100 --channels=2 "
                       "--device=" +
                       sink + " --latency-msec=100") {}
};

// The level of one frequency in a stretch of a segment, in dB against a full-scale sine.
double toneLevelDb(const std::filesystem::path& file, double from, double seconds, double hz) {
  const auto raw = file.parent_path() / (file.stem().string() + ".f32");
  const std::string command = "ffmpeg -v error -y -i '" + file.string() +
                              "' -f f32le -ac 1 -ar 48000 '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) return -999;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const auto first = static_cast<size_t>(from * 48000);
  const auto count = static_cast<size_t>(seconds * 48000);
  if (first + count > samples.size()) return -999;
  // Goertzel over 50 ms windows, their powers averaged: a player's underrun shifts the sine's
  // phase, which must not cancel what comes after it.
  const double w = 2 * M_PI * hz / 48000;
  constexpr size_t kWindow = 2400;
  double sum = 0;
  size_t windows = 0;
  for (size_t at = first; at + kWindow <= first + count; at += kWindow, ++windows) {
    double s1 = 0, s2 = 0;
    for (size_t i = at; i < at + kWindow; ++i) {
      const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    sum += 4 * std::max(power, 0.0) / static_cast<double>(kWindow * kWindow);
  }
  const double amplitude = windows > 0 ? std::sqrt(sum / static_cast<double>(windows)) : 0;
  return 20 * std::log10(std::max(amplitude, 1e-9));
}

// The test-env microphone's 440 Hz sine of amplitude 0.25, against a full-scale sine.
const double kMicToneDb = 20 * std::log10(0.25);

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Cuts the test-env microphone's feed (mutes the program that plays into it) or lets it through.
bool cutMicFeed(bool cut) {
  return run("pactl set-sink-input-mute \"$(pactl list sink-inputs | awk '/^Sink Input #/ "
             "{ id = substr($3, 2) } /application.name = \"tev-test-mic-feed\"/ { print id; "
             "exit }')\" " +
             std::string(cut ? "1" : "0")) == 0;
}

// What the test-env microphone itself delivered, recorded beside the engine: on a busy machine
// its feed can drop out on its own, which is not the engine's doing.
class MicReference {
 public:
  explicit MicReference(const std::filesystem::path& file)
      : file_(file),
        program_(std::in_place,
                 "parec --device=mic --raw --format=float32le --channels=1 --rate=48000 "
                 "--latency-msec=20 > '" +
                     file.string() + "'") {}

  // Its stretches without the tone, on the wall clock in seconds after `from`.
  std::vector<tev::test::ToneGap> gaps(Clock::time_point from) {
    program_.reset();
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return tev::test::toneGaps(samples, secondsBetween(from, started_), 440, kMicToneDb,
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::infinity());
  }

 private:
  std::filesystem::path file_;
  Clock::time_point started_ = Clock::now();
  std::optional<tev::test::ForeignProgram> program_;
};

// The microphone track's stretches without the tone that neither the test made nor the
// microphone itself had (`excused`, within half a second: the two recorders' lines of time are
// tied only by when each began).
std::vector<tev::test::ToneGap> gapsOfItsOwn(const std::vector<tev::test::ToneGap>& recorded,
                                             const std::vector<tev::test::ToneGap>& excused) {
  std::vector<tev::test::ToneGap> own;
  for (const auto& gap : recorded) {
    const bool explained = std::any_of(excused.begin(), excused.end(), [&](const auto& other) {
      return other.from < gap.to + 0.5 && other.to > gap.from - 0.5;
    });
    if (!explained) own.push_back(gap);
  }
  return own;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tev-engine-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    session = root_ / "session";
  }
  void TearDown() override {
    if (tev_audio_state() != 0) static_cast<void>(tev_audio_stop());
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void pump() {
    std::vector<char> buffer(8192);
    while (true) {
      const int32_t n = tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (n <= 0) return;
      events.push_back(json::parse(buffer.data()));
    }
  }

  bool waitFor(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pump();
      for (const auto& event : events) {
        if (match(event)) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static std::function<bool(const json&)> is(const std::string& type, const std::string& code) {
    return [type, code](const json& event) {
      return event.value("type", "") == type && event.value("code", "") == code;
    };
  }

  std::vector<TevAudio::SegmentRecord> manifest() {
    std::ifstream in(session / "segments.jsonl");
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return TevAudio::readSegmentManifest(content);
  }

  // The frame count ffprobe reads from a segment's container.
  static int64_t probedFrames(const std::filesystem::path& file) {
    const std::string text = tev::test::command_output(
        "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts,sample_rate "
        "-of default=noprint_wrappers=1 '" +
        file.string() + "'");
    const auto at = text.find("duration_ts=");
    if (at == std::string::npos || text.find("sample_rate=48000") == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + 12);
  }

  // The microphone track's stretches without the tone, in seconds of the recording.
  std::vector<tev::test::ToneGap> micGaps(double elapsed) {
    std::vector<tev::test::ToneGap> gaps;
    for (const auto& record : manifest()) {
      if (record.track != "mic") continue;
      SCOPED_TRACE(record.file);
      const auto samples = tev::test::decodeSegment(session / record.file);
      EXPECT_NEAR(tev::test::steadyToneLevel(samples, 440), kMicToneDb, 1.0);
      const auto found =
          tev::test::toneGaps(samples, record.offsetMs / 1000.0, 440, kMicToneDb, 0, elapsed);
      gaps.insert(gaps.end(), found.begin(), found.end());
    }
    return gaps;
  }

  std::filesystem::path root_;
  std::filesystem::path session;
  std::vector<json> events;
};

TEST_F(Engine, ThirtyFiveSecondsOfBothTracksMakeFullSegmentsAManifestAndEvents) {
  ForeignPlayer player("speaker", 1000);
  ASSERT_EQ(tev_audio_output_is_speakers(), 1);
  MicReference reference(root_ / "mic.f32");
  const auto started = Clock::now();
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  EXPECT_EQ(tev_audio_state(), 1);
  std::this_thread::sleep_for(1s);
  const auto levels = tev::test::loudestLevels(2s);
  // Meters read rms: the test tone's 0.25 sine is -15.05 dBFS. Other tests may play into the
  // shared output at the same time, so the system level only has to show the sound.
  EXPECT_NEAR(levels.mic, 20 * std::log10(0.25 / std::sqrt(2.0)), 1.0);
  EXPECT_GT(levels.system, -40.0);
  std::this_thread::sleep_for(32s);
  ASSERT_EQ(tev_audio_stop(), 0);
  EXPECT_EQ(tev_audio_state(), 0);
  const double elapsed = tev_audio_elapsed_seconds();
  // The sleeps are lower bounds: a busy machine adds the time the calls themselves take.
  EXPECT_GE(elapsed, 34.5);
  EXPECT_LE(elapsed, 37.0);
  EXPECT_EQ(tev_audio_elapsed_seconds(), elapsed);

  const auto records = manifest();
  int firsts = 0, seconds = 0;
  std::map<std::string, int64_t> firstOffset;
  for (const auto& record : records) {
    SCOPED_TRACE(record.file);
    const auto file = session / record.file;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(record.sampleRate, 48000);
    EXPECT_EQ(probedFrames(file), record.frames);
    if (record.index == 1) {
      ++firsts;
      EXPECT_EQ(record.frames, 1'440'000);
      // The first audio arrives soon after the start (an idle null sink's monitor is slowest).
      EXPECT_LT(record.offsetMs, 2000);
      firstOffset[record.track] = record.offsetMs;
    } else if (record.index == 2) {
      ++seconds;
      // The second segment goes on where the first ended: audio the server lost on the way is
      // silence where it went missing, inside the first (offsets are whole milliseconds).
      // PipeWire's PulseAudio server, busy, reports a stream's latency off by up to a few tens of
      // milliseconds for seconds at a time; the clock follows what two windows running agree on
      // beyond its 20 ms deadband, so there a segment may begin that much off.
      EXPECT_NEAR(record.offsetMs, firstOffset[record.track] + 30'000,
                  tev::test::onPipeWire() ? 50 : 1);
      EXPECT_NEAR(static_cast<double>(record.frames) / 48000, elapsed - record.offsetMs / 1000.0,
                  0.3);
    }
  }
  EXPECT_EQ(firsts, 2) << "mic/000001.m4a and system/000001.m4a";
  // The microphone's tone sounds in every 100 ms of both segments: nothing dropped out.
  const auto ownGaps = gapsOfItsOwn(micGaps(elapsed), reference.gaps(started));
  EXPECT_TRUE(ownGaps.empty()) << "the tone is missing at " << tev::test::listedGaps(ownGaps);
  EXPECT_EQ(seconds, 2);
  EXPECT_TRUE(std::filesystem::exists(session / "mic" / "000001.m4a"));
  EXPECT_TRUE(std::filesystem::exists(session / "system" / "000001.m4a"));

  pump();
  std::vector<std::string> seen;
  for (const auto& event : events) {
    seen.push_back(event.value("type", "") + "/" + event.value("code", ""));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "state/recording");
  EXPECT_EQ(seen.back(), "state/idle");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "segment/closed"), 4);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "warning/speaker_mode"), 1)
      << "the test-env output is a built-in speaker";
  for (const auto& event : events) {
    if (event.value("code", "") != "closed") continue;
    EXPECT_TRUE(event.contains("file") && event.contains("offset_ms") && event.contains("index"));
  }
}

// The microphone's feed is cut for 300 ms in the first stretch: the cut, and only the cut, is
// missing from the track.
TEST_F(Engine, APauseLeavesAGapTheTimelineLeavesOut) {
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  MicReference reference(root_ / "mic.f32");
  const auto beforeStart = Clock::now();
  ASSERT_EQ(tev_audio_start(session.c_str(), 0), 0);
  const auto afterStart = Clock::now();
  std::this_thread::sleep_for(1s);
  const double cutFrom = tev_audio_elapsed_seconds();
  ASSERT_TRUE(cutMicFeed(true));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(cutMicFeed(false));
  const double cutTo = tev_audio_elapsed_seconds();
  std::this_thread::sleep_until(afterStart + 3s);
  const auto beforePause = Clock::now();
  ASSERT_EQ(tev_audio_pause(), 0);
  const auto afterPause = Clock::now();
  EXPECT_EQ(tev_audio_state(), 2);
  double mic = 0;
  tev_audio_levels(&mic, nullptr);
  EXPECT_EQ(mic, -160.0);
  const double atPause = tev_audio_elapsed_seconds();
  std::this_thread::sleep_for(2s);
  EXPECT_NEAR(tev_audio_elapsed_seconds(), atPause, 0.001);
  const auto beforeResume = Clock::now();
  ASSERT_EQ(tev_audio_resume(), 0);
  const auto afterResume = Clock::now();
  std::this_thread::sleep_for(3s);
  const auto beforeStop = Clock::now();
  ASSERT_EQ(tev_audio_stop(), 0);
  const auto afterStop = Clock::now();
  // The timeline counts the two recorded stretches, whatever the calls themselves took.
  const double elapsed = tev_audio_elapsed_seconds();
  EXPECT_GE(elapsed, seconds(beforePause - afterStart) + seconds(beforeStop - afterResume) - 0.01);
  EXPECT_LE(elapsed, seconds(afterPause - beforeStart) + seconds(afterStop - beforeResume) + 0.01);
  const auto records = manifest();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file, "mic/000001.m4a");
  EXPECT_LT(records[0].offsetMs, 500);
  EXPECT_EQ(records[1].file, "mic/000002.m4a");
  // Each segment runs from its stretch's first audio to where the stretch ended on the timeline,
  // wherever a busy machine put the calls and the first audio after them.
  const auto end = [](const TevAudio::SegmentRecord& record) {
    return (record.offsetMs + record.durationMs) / 1000.0;
  };
  EXPECT_NEAR(end(records[0]), atPause, 0.3);
  EXPECT_NEAR(end(records[1]), elapsed, 0.3);
  // The paused two seconds are not on the timeline: the second segment follows the first.
  EXPECT_GE(records[1].offsetMs / 1000.0, end(records[0]) - 0.002);
  EXPECT_LT(records[1].offsetMs / 1000.0, end(records[0]) + 0.5);
  EXPECT_GT(records[1].durationMs, 2500);

  // The reference runs on the wall clock, which the pause does not stop; its own drop-outs
  // excuse the track's, except where the test cut the feed.
  std::vector<tev::test::ToneGap> excused;
  const double paused = seconds(afterResume - beforePause);
  for (auto gap : reference.gaps(afterStart)) {
    if (gap.from > seconds(beforePause - afterStart)) {
      gap.from -= paused;
      gap.to -= paused;
    }
    if (gap.to < cutFrom - 0.5 || gap.from > cutTo + 0.5) excused.push_back(gap);
  }
  const auto gaps = gapsOfItsOwn(micGaps(elapsed), excused);
  SCOPED_TRACE("the tone is missing at " + tev::test::listedGaps(gaps) + "; the feed was cut at " +
               std::to_string(cutFrom) + "-" + std::to_string(cutTo));
  ASSERT_EQ(gaps.size(), 1u) << "the cut, and nothing else";
  // The feed was out for at least the 300 ms slept, and at most as long as the two calls that
  // cut and restored it took, which a busy machine stretches.
  EXPECT_GT(gaps[0].to - gaps[0].from, 0.2);
  EXPECT_LT(gaps[0].to - gaps[0].from, cutTo - cutFrom + 0.1);
  EXPECT_GT(gaps[0].from, cutFrom - 0.15);
  EXPECT_LT(gaps[0].to, cutTo + 0.15);
}

TEST_F(Engine, SigtermStopsTheRecordingBeforeTheProcessEnds) {
  const pid_t child = fork();
  if (child == 0) {
    execl(TEV_AUDIO_TOOL, TEV_AUDIO_TOOL, "record", session.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  for (int i = 0; i < 100 && !std::filesystem::exists(session / "mic"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  // The stop made both open segments durable and entered them in the manifest.
  const auto records = manifest();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    SCOPED_TRACE(record.file);
    EXPECT_EQ(record.index, 1);
    EXPECT_TRUE(std::filesystem::exists(session / record.file));
  }
  EXPECT_NEAR(records[0].track == "mic" ? records[0].durationMs : records[1].durationMs, 2000, 600);
}

// These change the daemon's defaults and devices: they run alone and put back what they changed.
class EngineDevices : public Engine {
 protected:
  void TearDown() override {
    Engine::TearDown();
    run("pactl set-default-source mic");
    run("pactl set-default-sink speaker");
    // A default output that went to mic_feed and back takes the test-env microphone's feed with
    // it to the speaker: the feed goes back where it plays.
    run("pactl list sink-inputs | awk '/^Sink Input #/ {id = substr($3, 2)} "
        "/application.name = \"tev-test-mic-feed\"/ {print id}' | "
        "xargs -r -I{} pactl move-sink-input {} mic_feed");
    run("pactl unload-module $(pactl list short modules | awk '/source_name=spare_mic/ {print "
        "$1}')");
    // Put the test-env microphone back when a test took it away.
    if (run("pactl list short sources | grep -q '\\smic\\s'") != 0) {
      run("pactl load-module module-remap-source source_name=mic master=mic_feed.monitor "
          "channels=1 "
          "'source_properties=\"device.description=Microphone device.form_factor=internal\"'");
    }
    EXPECT_EQ(run("pactl list short sources | grep -q '\\smic\\s'"), 0) << "mic is back";
    run("pactl set-default-source mic");
    // PipeWire links a new source to its master in the background: the next test finds the
    // microphone delivering, as the test-env start leaves it.
    run("timeout 10 parec -d mic --raw --format=float32le --channels=1 --rate=48000 | head -c "
        "192000");
  }
};

TEST_F(EngineDevices, DefaultChangesRestartTheCapturesAndLoseNoSegment) {
  Player player(15, 0.5);
  ASSERT_EQ(
      run("pactl load-module module-remap-source source_name=spare_mic master=mic_feed.monitor "
          "channels=2 source_properties=device.description=SpareMic"),
      0);
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(2s);
  // Each change is told within moments; the limits are for a machine too busy to keep time.
  ASSERT_EQ(run("pactl set-default-source spare_mic"), 0);
  EXPECT_TRUE(waitFor(
      [](const json& event) {
        return event.value("code", "") == "input_device_changed" &&
               event.value("message", "") == "microphone is now SpareMic";
      },
      10s));
  ASSERT_EQ(run("pactl set-default-sink mic_feed"), 0);
  EXPECT_TRUE(waitFor(
      [](const json& event) {
        return event.value("code", "") == "output_device_changed" &&
               event.value("message", "") == "output is now MicFeed";
      },
      10s));
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(run("pactl set-default-sink speaker"), 0);
  EXPECT_TRUE(waitFor(is("warning", "speaker_mode"), 10s));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(tev_audio_stop(), 0);
  pump();
  for (const auto& event : events) {
    EXPECT_NE(event.value("type", ""), "error") << event.dump();
  }
  const double elapsed = tev_audio_elapsed_seconds();
  // Every restart closed its segment with a line, in order and without overlap; together they
  // cover the recording but for the moments a new stream needs for its first data (a null
  // sink's monitor is slowest, and slower still on a loaded machine).
  struct Track {
    std::string name;
    int64_t segments;  // one per capture: the start and each restart
    double allowedLoss;
  };
  for (const Track& track : {Track{"mic", 2, 0.5}, Track{"system", 3, 3.0}}) {
    SCOPED_TRACE(track.name);
    double covered = 0;
    int64_t expectedIndex = 1;
    int64_t previousEnd = 0;
    std::set<std::string> listed;
    for (const auto& record : manifest()) {
      if (record.track != track.name) continue;
      EXPECT_EQ(record.index, expectedIndex++);
      EXPECT_GE(record.offsetMs, previousEnd - 50);
      previousEnd = record.offsetMs + record.durationMs;
      covered += record.durationMs / 1000.0;
      listed.insert(record.file);
    }
    EXPECT_EQ(expectedIndex - 1, track.segments);
    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(session / track.name)) {
      onDisk.insert(track.name + "/" + entry.path().filename().string());
    }
    EXPECT_EQ(onDisk, listed) << "every segment file has its manifest line";
    EXPECT_LE(covered, elapsed + 0.05);
    EXPECT_GE(covered, elapsed - track.allowedLoss);
  }
}

TEST_F(EngineDevices, ALostMicrophoneEndsInMicFailedAfterTheRetries) {
  ASSERT_EQ(tev_audio_start(session.c_str(), 0), 0);
  std::this_thread::sleep_for(1s);
  const auto unloaded = std::chrono::steady_clock::now();
  ASSERT_EQ(run("pactl unload-module $(pactl list short modules | awk '/source_name=mic / "
                "{print $1}')"),
            0);
  // The only microphone left is none (the server falls back to a monitor): four retries at
  // 0.5, 1, 2 and 4 s after the failures, then the error.
  ASSERT_TRUE(waitFor(is("error", "mic_failed"), 30s));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - unloaded).count();
  EXPECT_GT(took, 7.5);
  for (const auto& event : events) {
    if (event.value("code", "") == "mic_failed") {
      EXPECT_EQ(event.value("message", ""), "microphone stopped: mic_failed: no input device");
    }
  }
  EXPECT_EQ(tev_audio_state(), 1) << "the recording goes on without a microphone";
  ASSERT_EQ(tev_audio_stop(), 0);
}

// A source that hands its audio over in bursts of 2 s (the server's sine source does) at the
// rate given: the microphone track must still be one steady line of time, cut to the recording.
class BurstySource : public EngineDevices, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    EngineDevices::TearDown();
    run("pactl unload-module $(pactl list short modules | awk '/source_name=bursty/ {print $1}')");
  }
};

TEST_P(BurstySource, ThirtyFiveSecondsMakeOneSteadyMicrophoneTrack) {
  if (tev::test::onPipeWire()) {
    GTEST_SKIP() << "PipeWire's PulseAudio server has no sine source to hand audio over in bursts";
  }
  const int rate = GetParam();
  ASSERT_EQ(run("pactl load-module module-sine-source source_name=bursty frequency=440 rate=" +
                std::to_string(rate)),
            0);
  ASSERT_EQ(run("pactl set-default-source bursty"), 0);
  Player player(40, 0.5);
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(35s);
  ASSERT_EQ(tev_audio_stop(), 0);
  const double elapsed = tev_audio_elapsed_seconds();
  pump();
  for (const auto& event : events) {
    EXPECT_NE(event.value("type", ""), "error") << event.dump();
  }

  std::map<std::string, std::vector<TevAudio::SegmentRecord>> tracks;
  for (const auto& record : manifest()) tracks[record.track].push_back(record);
  ASSERT_FALSE(tracks["mic"].empty());
  const auto& first = tracks["mic"].front();
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(first.frames, 1'440'000) << "the first 30 s are one segment";
  EXPECT_EQ(probedFrames(session / first.file), first.frames);
  for (const auto& [name, records] : tracks) {
    SCOPED_TRACE(name);
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(records[i].file);
      EXPECT_EQ(probedFrames(session / records[i].file), records[i].frames);
      // Offsets, lengths and the elapsed time are whole milliseconds, each rounded on its own:
      // their sum may pass the true end by up to a millisecond and a half.
      EXPECT_LE(records[i].offsetMs + records[i].durationMs, std::llround(elapsed * 1000) + 2)
          << "nothing after the stop";
      if (i > 0) {
        EXPECT_GE(records[i].offsetMs, records[i - 1].offsetMs + records[i - 1].durationMs - 1)
            << "segments of a track never overlap";
      }
    }
  }

  const auto out = root_ / "mixed";
  ASSERT_EQ(tev_audio_mix(session.c_str(), out.c_str(), 600), 1);
  EXPECT_NEAR(tev::test::probe_duration(out / "chunk_000.m4a"), elapsed, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, BurstySource, ::testing::Values(44'100, 48'000));

// Waits until `count` programs play, and a while longer for their audio to flow: a player's
// stream appears before its sox has produced anything, which on a loaded machine takes a moment.
bool playing(int count) {
  for (int i = 0; i < 100; ++i) {
    const std::string listed = tev::test::command_output("pactl list short sink-inputs");
    if (std::count(listed.begin(), listed.end(), '\n') >= count) {
      std::this_thread::sleep_for(1s);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class EngineOutputs : public EngineDevices {
 protected:
  void TearDown() override {
    EngineDevices::TearDown();
    run("pactl unload-module $(pactl list short modules | awk '/sink_name=headphones/ {print "
        "$1}')");
  }
};

// Other applications on two outputs are both in the system track from its first second, the
// default output being only one of them; what this process itself plays is not.
TEST_F(EngineOutputs, EveryOtherApplicationOnEveryOutputAndNeverTheOwnSound) {
  ASSERT_EQ(run("pactl load-module module-null-sink sink_name=headphones "
                "sink_properties=device.description=Headphones"),
            0);
  ForeignPlayer onSpeaker("speaker", 1000);
  ForeignPlayer onHeadphones("headphones", 2500);
  Player own(30, 0.5, 4000);
  ASSERT_TRUE(playing(4)) << "the test-env feed and three players";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(1s);
  ForeignPlayer joining("headphones", 1500);  // a program that starts playing meanwhile
  // A loaded machine may take seconds to start it: the recording goes on until it plays.
  ASSERT_TRUE(playing(5)) << "the joining player";
  const double joinedAt = tev_audio_elapsed_seconds();
  std::this_thread::sleep_for(2500ms);
  ASSERT_EQ(tev_audio_stop(), 0);

  std::vector<TevAudio::SegmentRecord> system;
  for (const auto& record : manifest()) {
    if (record.track == "system") system.push_back(record);
  }
  ASSERT_EQ(system.size(), 1u);
  const auto file = session / system[0].file;
  const double joinedInFile = joinedAt - system[0].offsetMs / 1000.0;
  // Each player's sine of 0.3 fills both channels alike: -10.5 dB in the track, less what a
  // loaded machine's underruns take from it.
  EXPECT_GT(toneLevelDb(file, 0.0, 2.5, 1000), -20) << "the default output";
  EXPECT_GT(toneLevelDb(file, 0.0, 2.5, 2500), -20) << "the other output";
  EXPECT_LT(toneLevelDb(file, 0.0, 2.5, 4000), -50) << "this process's own sound";
  EXPECT_LT(toneLevelDb(file, 0.0, 0.9, 1500), -50) << "before it played";
  EXPECT_GT(toneLevelDb(file, joinedInFile + 0.5, 1.0, 1500), -20) << "once it played";
}

// The system track starts when the recording does and again at every resume, as the microphone
// does, with what the other application played from that moment on.
TEST_F(EngineOutputs, TheSystemTrackStartsWithTheRecordingAndEveryResume) {
  ForeignPlayer player("speaker", 1000);
  ASSERT_TRUE(playing(2)) << "the test-env feed and the player";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(tev_audio_pause(), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(tev_audio_resume(), 0);
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(tev_audio_stop(), 0);

  std::map<std::string, std::vector<TevAudio::SegmentRecord>> tracks;
  for (const auto& record : manifest()) tracks[record.track].push_back(record);
  ASSERT_EQ(tracks["mic"].size(), 2u);
  ASSERT_EQ(tracks["system"].size(), 2u);
  // On the timeline the pause takes no time: the resume is where the first segments end. The
  // system track starts within 200 ms of the start and of the resume, wherever the microphone
  // starts: the test's microphone source, idle after the tests that restart the server, may
  // take some 300 ms to hand over its first frames.
  const auto end = [](const TevAudio::SegmentRecord& record) {
    return record.offsetMs + record.durationMs;
  };
  const int64_t resumedAt = std::max(end(tracks["mic"][0]), end(tracks["system"][0]));
  EXPECT_LE(tracks["system"][0].offsetMs, 200);
  EXPECT_GE(tracks["system"][1].offsetMs, resumedAt - 50);
  EXPECT_LE(tracks["system"][1].offsetMs, resumedAt + 200);
  // By the resume the player has long been heard: the resumed track holds it from its first
  // moments. (Before the start, a null sink that only just got a player may still be holding
  // that player's first second back: what it does not play cannot be recorded.)
  EXPECT_GT(toneLevelDb(session / tracks["system"][1].file, 0.0, 0.3, 1000), -25);
}

}  // namespace
