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
#include "tests/capture/busy_loops.h"
#include "tests/capture/delivery_reference.h"
#include "tests/capture/foreign_program.h"
#include "tests/capture/sound_server.h"
#include "tests/capture/tone_windows.h"
#include "tests/capture/watched_levels.h"
#include "tests/support/command_output.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tev::test::playing;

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
  constexpr size_t kWindow = 2400;
  double sum = 0;
  size_t windows = 0;
  for (size_t at = first; at + kWindow <= first + count; at += kWindow, ++windows) {
    const double amplitude = tev::test::toneAmplitude(samples.data() + at, kWindow, hz);
    sum += amplitude * amplitude;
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

// What the test-env microphone itself delivered, and when, recorded beside the engine: on a busy
// machine its feed can drop out on its own, and the server can deliver nothing for a while;
// neither is the engine's doing.
class MicReference {
 public:
  MicReference() : delivered_("mic") {}

  // Whether it records yet: what the microphone had before then is not known.
  bool delivering() { return delivered_.waitUntilDelivering(std::chrono::seconds(5)); }

  const tev::test::DeliveryReference& delivered() {
    delivered_.stop();
    return delivered_;
  }

  // Its stretches without the tone, in seconds after `from`: the 10 ms pieces of what it
  // delivered that lack the tone (the test microphone's feed runs dry now and then on a busy
  // machine, for a tenth of a second or so, anywhere: a 100 ms window of its own would miss a
  // drop-out that straddles two), and the stretches it was not delivered at all.
  std::vector<tev::test::ToneGap> gaps(Clock::time_point from) {
    const auto& reference = delivered();
    const auto& samples = reference.samples();
    std::vector<tev::test::ToneGap> gaps;
    const auto add = [&](double start, double length) {
      if (!gaps.empty() && start <= gaps.back().to + 1e-6) {
        gaps.back().to = std::max(gaps.back().to, start + length);
      } else {
        gaps.push_back({start, start + length});
      }
    };
    constexpr size_t kWindow = tev::test::kToneRate / 10;
    for (size_t i = 0; (i + 1) * kWindow <= samples.size(); ++i) {
      const double at = secondsBetween(from, reference.capturedAt(i * kWindow));
      const double missing = reference.missingBetween(reference.capturedAt(i * kWindow),
                                                      reference.capturedAt((i + 1) * kWindow));
      if (missing > 0.02) add(at, missing + tev::test::kToneWindowSeconds);
    }
    constexpr size_t kPiece = tev::test::kToneRate / 100;
    const auto pieces = tev::test::toneLevels(samples, 440, 0.01);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i] < kMicToneDb - 10) {
        add(secondsBetween(from, reference.capturedAt(i * kPiece)), 0.01);
      }
    }
    std::sort(
        gaps.begin(), gaps.end(),
        [](const tev::test::ToneGap& a, const tev::test::ToneGap& b) { return a.from < b.from; });
    std::vector<tev::test::ToneGap> merged;
    for (const auto& gap : gaps) {
      if (!merged.empty() && gap.from <= merged.back().to + 1e-6) {
        merged.back().to = std::max(merged.back().to, gap.to);
      } else {
        merged.push_back(gap);
      }
    }
    gaps = std::move(merged);
    return gaps;
  }

 private:
  tev::test::DeliveryReference delivered_;
};

// The parts of the microphone track's stretches without the tone that neither the test made nor
// the microphone itself had (`excused`): a gap counts where it reaches more than half a window
// past the excused stretches, each widened by a window for the two recorders' scatter.
std::vector<tev::test::ToneGap> gapsOfItsOwn(const std::vector<tev::test::ToneGap>& recorded,
                                             const std::vector<tev::test::ToneGap>& excused) {
  constexpr double kScatter = tev::test::kToneWindowSeconds;
  std::vector<tev::test::ToneGap> own;
  for (const auto& gap : recorded) {
    std::vector<tev::test::ToneGap> left{gap};
    for (const auto& other : excused) {
      std::vector<tev::test::ToneGap> next;
      for (const auto& part : left) {
        const double from = other.from - kScatter;
        const double to = other.to + kScatter;
        if (to <= part.from || from >= part.to) {
          next.push_back(part);
          continue;
        }
        if (from > part.from) next.push_back({part.from, from});
        if (to < part.to) next.push_back({to, part.to});
      }
      left = std::move(next);
    }
    for (const auto& part : left) {
      if (part.to - part.from > tev::test::kToneWindowSeconds / 2) own.push_back(part);
    }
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

  // The microphone track against the known test signal, in pieces of 25 ms: eleven whole
  // periods of its 440 Hz tone, so that a piece of a perfect tone lacks nothing (a 10 ms piece
  // lacks about 7 ms a second of one). The silence in it, summed from its first piece up to any
  // moment of the recording, is what the server failed to deliver plus the microphone's own
  // silence (`reference`, recorded beside it since before `started`), summed up to that moment:
  // never more by a moment shortly after it, never less by a moment shortly before it. So there
  // is silence only where the server delivered nothing, it sits where the audio went missing,
  // and no speech the server delivered is cut or moved.
  //
  // The bounds are the server's. "Shortly" is 0.6 s: the reference can place a stretch the
  // server did not deliver only within its window of quickest deliveries (half a second: a busy
  // PipeWire server's deliveries run late for tenths of a second at a time, so a shorter window
  // cannot tell late audio from lost), and the engine places it within one of its deliveries of
  // where its own deliveries say it went missing. Beyond that, 40 ms either way: a busy
  // server's deliveries scatter, and the engine's clock takes drift within its 20 ms deadband
  // for scatter, not loss; the AAC coding blurs the edges of every stretch of silence by a few
  // milliseconds.
  void silenceOnlyWhereTheServerDeliveredNone(const tev::test::DeliveryReference& reference,
                                              Clock::time_point started, double elapsed) {
    constexpr double kPiece = 0.025;
    constexpr double kShortly = 0.6;
    constexpr double kScatter = 0.04;
    // A new record stream on PipeWire can begin with up to a period of zeros the server pads its
    // first read with (seen: 5 to 26 ms), the engine's and the reference's alike, and a coder
    // turns the edge into a few milliseconds of faint noise: that is neither the microphone's
    // silence nor a loss, so there each count starts at its stream's first sound (the tone peaks
    // at 0.25; above 0.1 it is within a sixth of a millisecond of its start). PulseAudio pads
    // nothing: its counts start at the first frame.
    const auto soundFrom = [](const std::vector<float>& samples) -> size_t {
      return tev::test::onPipeWire() ? tev::test::firstSound(samples, 0.1f, 2400) : 0;
    };
    std::vector<std::pair<double, double>> track;  // (recording seconds, silence in seconds)
    double from = elapsed;
    std::vector<double> trackLevels;  // each piece's mean square
    for (const auto& record : manifest()) {
      if (record.track != "mic") continue;
      const auto samples = tev::test::decodeSegment(session / record.file, record.frames);
      const size_t first = record.index == 1 ? soundFrom(samples) : 0;
      const double start = record.offsetMs / 1000.0 + static_cast<double>(first) / 48000;
      from = std::min(from, start);
      const auto levels = tev::test::pieceMeanSquares(samples, kPiece, first);
      trackLevels.insert(trackLevels.end(), levels.begin(), levels.end());
      const auto pieces = tev::test::silenceInPieces(samples, kPiece, first);
      for (size_t i = 0; i < pieces.size(); ++i) {
        track.emplace_back(start + kPiece * static_cast<double>(i), pieces[i]);
      }
    }
    std::vector<std::pair<double, double>> own;  // the microphone's own silence, likewise
    const size_t first = soundFrom(reference.samples());
    // Nothing is known of the microphone before the reference's first sound: the track's silence
    // there is neither accounted for nor held against it.
    from = std::max(from, secondsBetween(started, reference.capturedAt(first)));
    const auto mine = tev::test::silenceInPieces(reference.samples(), kPiece, first);
    // The silence is measured against each recording's own steady level: holes spread evenly
    // through the track would lower its level and hide in it. Its level is the source's.
    const double levelDifference = tev::test::steadyLevelDifference(
        trackLevels, tev::test::pieceMeanSquares(reference.samples(), kPiece, first));
    RecordProperty("steady_level_difference_percent", std::to_string(100 * levelDifference));
    std::printf("steady level of the track against the microphone's: %.4f %% apart\n",
                100 * levelDifference);
    EXPECT_LT(levelDifference, tev::test::kSteadyLevelAgreement)
        << "the track's steady level is not the microphone's: holes spread through it";
    for (size_t i = 0; i < mine.size(); ++i) {
      own.emplace_back(secondsBetween(started, reference.capturedAt(first + i * 1200)), mine[i]);
    }
    const auto sum = [](const std::vector<std::pair<double, double>>& pieces, double a, double b) {
      double total = 0;
      for (const auto& [at, silence] : pieces) total += at >= a && at < b ? silence : 0;
      return total;
    };
    const auto moment = [&](double seconds) {
      return started +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    // What the track should lack from its start up to `at`.
    const auto lacking = [&](double at) {
      return reference.missingBetween(moment(from), moment(at)) + sum(own, from, at);
    };
    double worstMore = -1, worstMoreAt = 0, worstLess = -1, worstLessAt = 0;
    // The first and the last half second are left out: the reference looks that far ahead.
    for (double at = from + 0.5; at + kShortly <= elapsed - 0.5 + 1e-9; at += 0.1) {
      const double placed = sum(track, from, at);
      const double more = placed - (lacking(at + kShortly) + kScatter);
      if (more > worstMore) {
        worstMore = more;
        worstMoreAt = at;
      }
      const double less = lacking(at) - kScatter - sum(track, from, at + kShortly);
      if (less > worstLess) {
        worstLess = less;
        worstLessAt = at;
      }
    }
    const double missing = reference.missingBetween(moment(from), moment(elapsed));
    RecordProperty("silence_in_track_ms", std::to_string(1000 * sum(track, from, elapsed)));
    RecordProperty("server_missing_ms", std::to_string(1000 * missing));
    RecordProperty("microphone_silence_ms", std::to_string(1000 * sum(own, from, elapsed)));
    const std::string totals =
        "; in all " + std::to_string(1000 * sum(track, from, elapsed)) + " ms of silence, " +
        std::to_string(1000 * missing) + " ms the server missed and " +
        std::to_string(1000 * sum(own, from, elapsed)) + " ms the microphone had";
    EXPECT_LE(worstMore, 0.0) << "silence the server did not account for by " << worstMoreAt
                              << " s of the recording: " << 1000 * (worstMore + kScatter)
                              << " ms more than it missed by " << kShortly << " s later" << totals;
    EXPECT_LE(worstLess, 0.0) << "audio the server missed by " << worstLessAt
                              << " s of the recording that is not silence by " << kShortly
                              << " s later: " << 1000 * (worstLess + kScatter) << " ms" << totals;
  }

  // The microphone track's stretches without the tone, in seconds of the recording.
  std::vector<tev::test::ToneGap> micGaps(double elapsed) {
    std::vector<tev::test::ToneGap> gaps;
    for (const auto& record : manifest()) {
      if (record.track != "mic") continue;
      SCOPED_TRACE(record.file);
      const auto samples = tev::test::decodeSegment(session / record.file, record.frames);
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

// On PipeWire the recording runs beside a busy loop on every core, as on a loaded CI machine:
// there the server itself falls behind and drops audio, which the test holds apart from what the
// engine does.
TEST_F(Engine, ThirtyFiveSecondsOfBothTracksMakeFullSegmentsAManifestAndEvents) {
  ForeignPlayer player("speaker", 1000);
  ASSERT_EQ(tev_audio_output_is_speakers(), 1);
  MicReference reference;
  // The track is held against the reference from its start on, so the reference records first.
  ASSERT_TRUE(reference.delivering());
  std::optional<tev::test::BusyLoops> busy;
  if (tev::test::onPipeWire()) busy.emplace();
  const auto started = Clock::now();
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  EXPECT_EQ(tev_audio_state(), 1);
  std::this_thread::sleep_for(1s);
  const auto levels = tev::test::watchLevels(2s);
  // Meters read rms: the test tone's 0.25 sine is -15.05 dBFS. Other tests may play into the
  // shared output at the same time, so the system level only has to show the sound.
  EXPECT_NEAR(levels.middle.mic, 20 * std::log10(0.25 / std::sqrt(2.0)), 1.0);
  EXPECT_GT(levels.loudest.system, -40.0);
  std::this_thread::sleep_for(32s);
  ASSERT_EQ(tev_audio_stop(), 0);
  busy.reset();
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
      // silence where it went missing, inside the first, and a source clock followed is
      // stretched inside it (offsets are whole milliseconds; the stretch trails its stamps by up
      // to another one).
      EXPECT_NEAR(record.offsetMs, firstOffset[record.track] + 30'000, 2);
      EXPECT_NEAR(static_cast<double>(record.frames) / 48000, elapsed - record.offsetMs / 1000.0,
                  0.3);
    }
  }
  EXPECT_EQ(firsts, 2) << "mic/000001.m4a and system/000001.m4a";
  // The microphone's tone sounds in every 100 ms of both segments but where the microphone
  // itself had none: nothing dropped out.
  const auto referenceGaps = reference.gaps(started);
  const auto ownGaps = gapsOfItsOwn(micGaps(elapsed), referenceGaps);
  EXPECT_TRUE(ownGaps.empty()) << "the tone is missing at " << tev::test::listedGaps(ownGaps)
                               << "; the microphone's own gaps: "
                               << tev::test::listedGaps(referenceGaps);
  silenceOnlyWhereTheServerDeliveredNone(reference.delivered(), started, elapsed);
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
  MicReference reference;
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
  // The feed was out for at least the 300 ms slept, which holds two whole windows of the
  // recording, and at most as long as the two calls that cut and restored it took, which a busy
  // machine stretches. Windows are counted, not their summed lengths: two windows of 0.1 s add
  // up to a hair under or over 0.2.
  EXPECT_GE(std::lround((gaps[0].to - gaps[0].from) / tev::test::kToneWindowSeconds), 2);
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

// Where a track's marker tones begin, in seconds of the recording: where `hz`, measured over
// Hann-windowed 10 ms stepped by 1 ms (so that the steady tone beside it leaks in 30 dB down),
// first comes within 6 dB of its loudest after a quarter of a second without it.
std::vector<double> markerOnsets(const std::vector<TevAudio::SegmentRecord>& records,
                                 const std::filesystem::path& session, const std::string& track,
                                 double hz) {
  constexpr size_t kWindow = 480;
  constexpr size_t kStep = 48;
  std::vector<double> weights(kWindow);
  for (size_t i = 0; i < kWindow; ++i) weights[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kWindow);
  std::vector<double> onsets;
  for (const auto& record : records) {
    if (record.track != track) continue;
    const auto samples = tev::test::decodeSegment(session / record.file, record.frames);
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kStep) {
      double re = 0, im = 0;
      for (size_t i = 0; i < kWindow; ++i) {
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / 48'000;
        re += weights[i] * samples[at + i] * std::cos(phase);
        im += weights[i] * samples[at + i] * std::sin(phase);
      }
      levels.push_back(10 * std::log10(std::max(re * re + im * im, 1e-18)));
    }
    const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    size_t quiet = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      if (levels[i] >= loudest - 6) {
        if (quiet >= 250) {
          onsets.push_back(record.offsetMs / 1000.0 + static_cast<double>(i * kStep) / 48'000);
        }
        quiet = 0;
      } else {
        ++quiet;
      }
    }
  }
  std::sort(onsets.begin(), onsets.end());
  return onsets;
}

// A microphone whose clock runs 0.1 % slow against the computer's, as real devices drift (by
// less): it hears what the speaker plays, 47,952 frames a second of it, and hands them over as
// 48 kHz audio. module-pipe-source has no clock of its own: it hands over what is written to its
// pipe as it comes, so parec, recording the speaker at 47,952 Hz, sets its pace.
class SlowMicrophone : public EngineDevices {
 protected:
  void TearDown() override {
    feed_.reset();
    EngineDevices::TearDown();
    run("pactl unload-module $(pactl list short modules | awk '/source_name=slowmic/ {print "
        "$1}')");
  }

  std::optional<tev::test::ForeignProgram> feed_;
};

// A steady tone (and some noise, to tell how far apart the tracks are) for a minute: every 5 ms of
// the microphone track holds the tone, and at the end the microphone track is where the system
// track is, as at the start.
TEST_F(SlowMicrophone, AMinuteStaysWholeAndInStepWithTheSystemTrack) {
  if (tev::test::onPipeWire()) {
    GTEST_SKIP() << "PipeWire's pipe source has no pace of its own either: its graph pulls it at "
                    "the graph's pace from what the feed wrote before the recording, so it makes "
                    "no slow microphone (and the graph follows one that is slow: it resamples "
                    "every device to its driver's clock)";
  }
  const auto fifo = root_ / "slowmic.fifo";
  ASSERT_EQ(run("pactl load-module module-pipe-source source_name=slowmic file='" + fifo.string() +
                "' format=float32le rate=48000 channels=1 "
                "source_properties=device.description=SlowMicrophone"),
            0);
  // The speaker plays a steady 440 Hz tone that turns to 660 Hz for a fifth of a second every
  // five seconds: a marker to tell where in each track the same moment lies.
  ASSERT_EQ(run("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer '" +
                (root_ / "tone.raw").string() + "' synth 4.8 sine 440 vol 0.2"),
            0);
  ASSERT_EQ(run("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer '" +
                (root_ / "marker.raw").string() + "' synth 0.2 sine 660 vol 0.2"),
            0);
  tev::test::ForeignProgram player("for i in $(seq 16); do cat '" + (root_ / "tone.raw").string() +
                                   "' '" + (root_ / "marker.raw").string() +
                                   "'; done | pacat --raw --format=s16le --rate=44100 "
                                   "--channels=2 --device=speaker --latency-msec=300");
  feed_.emplace(
      "parec --device=speaker.monitor --raw --format=float32le --channels=1 "
      "--rate=47952 --latency-msec=10 > '" +
      fifo.string() + "'");
  ASSERT_EQ(run("pactl set-default-source slowmic"), 0);
  ASSERT_TRUE(playing(2)) << "the test-env feed and the player";
  tev::test::DeliveryReference reference("slowmic");
  const auto started = Clock::now();
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(60s);
  ASSERT_EQ(tev_audio_stop(), 0);
  reference.stop();
  const double elapsed = tev_audio_elapsed_seconds();
  pump();
  for (const auto& event : events) {
    EXPECT_NE(event.value("type", ""), "error") << event.dump();
  }
  const auto records = manifest();

  // The two tracks hold the same sound; the microphone's comes later by the feed's own latency
  // (parec's buffer and the pipe), as a real microphone hears a speaker some way off.
  double first = elapsed;
  for (const auto& record : records) {
    if (record.track == "mic") first = std::min(first, record.offsetMs / 1000.0);
  }
  const auto heard = markerOnsets(records, session, "mic", 660);
  const auto played = markerOnsets(records, session, "system", 660);
  std::vector<std::pair<double, double>> lags;  // (recording seconds, how much later heard)
  // Each marker played is the first heard after it, within half the five seconds between them
  // (PipeWire's pipe source holds what came before the recording: there the lag is a second).
  for (const double at : played) {
    const auto next = std::lower_bound(heard.begin(), heard.end(), at - 0.1);
    if (next != heard.end() && *next - at < 2.5) lags.emplace_back(at, *next - at);
  }
  ASSERT_GE(lags.size(), 10u) << "a marker every five seconds in both tracks";
  const double startLag = lags.front().second;
  // The two captures of one moment may differ by a few milliseconds (each follows its own
  // stream's figures at the start), never by a microphone that hears the speaker early.
  EXPECT_GT(startLag, -0.010) << "the microphone does not hear the speaker before it plays";
  std::string listed;
  for (const auto& [at, lag] : lags)
    listed += std::to_string(at) + ": " + std::to_string(1000 * lag) + " ms; ";

  // Every 5 ms of the microphone track holds the tone, from its second second on (the first is
  // the chain of speaker, parec and pipe starting up), but where the speaker had none (a player
  // on a busy machine runs dry: the system track is silent there too), where the microphone
  // itself delivered none (the reference beside the engine has the silence too) or where the
  // server delivered nothing of the microphone beyond its slow pace (then silence is the truth;
  // the clock confirms it over three windows, so what it missed up to a second later counts).
  const auto silentIn = [](const std::vector<float>& samples, double offset) {
    std::vector<double> silent;  // seconds of the recording
    const auto pieces = tev::test::toneLevels(samples, 440, 0.005);
    std::vector<double> sorted = pieces;
    if (sorted.empty()) return silent;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double level = sorted[sorted.size() / 2];
    // The tone as the speaker plays it, judged over a second or more: the last segment lasts
    // only from the last 30 s boundary to the stop, and one that short can lie in a 660 Hz
    // marker, where a 5 ms piece reads the 440 Hz tone more than 10 dB lower.
    if (samples.size() >= 48'000) {
      EXPECT_GT(level, -20.0) << "the tone as the speaker plays it, in " << samples.size()
                              << " samples from " << offset << " s";
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i] < level - 10) silent.push_back(offset + 0.005 * static_cast<double>(i));
    }
    return silent;
  };
  std::vector<double> excused;
  for (const auto& record : records) {
    if (record.track != "system") continue;
    for (const double at : silentIn(tev::test::decodeSegment(session / record.file, record.frames),
                                    record.offsetMs / 1000.0)) {
      excused.push_back(at + startLag);
    }
  }
  for (const double at : silentIn(reference.samples(), 0)) {
    const auto index = static_cast<size_t>(std::llround(at * 48'000));
    excused.push_back(secondsBetween(started, reference.capturedAt(index)));
  }
  const auto moment = [&](double seconds) {
    return started +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  constexpr double kSlow = 1 - 47'952.0 / 48'000;
  double counted = 0;
  for (const auto& record : records) {
    if (record.track != "mic") continue;
    SCOPED_TRACE(record.file);
    for (const double at : silentIn(tev::test::decodeSegment(session / record.file, record.frames),
                                    record.offsetMs / 1000.0)) {
      if (at < first + 1) continue;
      if (std::any_of(excused.begin(), excused.end(),
                      [&](double other) { return std::fabs(other - at) <= 0.020; })) {
        continue;
      }
      counted += 0.005;
      const double missing =
          reference.missingBetween(moment(first + 1), moment(at + 1)) - kSlow * (at - first);
      EXPECT_LE(counted, missing + 1e-6)
          << "5 ms without the tone at " << at << " s of the recording, the server having missed "
          << 1000 * missing << " ms by a second later";
    }
  }

  // The microphone track is where the system track is at the end, within the clock's 20 ms of
  // where it was at the first marker. Inside a segment, nothing but stretching keeps it there: a
  // second segment whose audio ran 0.1 % short would end 30 ms early.
  RecordProperty("microphone_lag_at_start_ms", std::to_string(1000 * startLag));
  RecordProperty("microphone_lag_at_end_ms", std::to_string(1000 * lags.back().second));
  EXPECT_GT(lags.back().first, elapsed - 6) << "the last marker is near the end";
  for (const auto& [at, lag] : lags) {
    EXPECT_NEAR(lag, startLag, 0.020) << "at " << at << " s; " << listed;
  }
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
