// What the system track holds when the audio graph is more than programs playing on outputs:
// the test-env microphone is fed by a program playing into "mic_feed" (as a virtual microphone
// is), and effects chains re-play one output's monitor on another. Through the C entry points,
// against whichever sound server scripts/test-env runs (PulseAudio or PipeWire's). Each test
// changes the server's graph and runs alone, in a process of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/segment_manifest.h"
#include "tests/capture/foreign_program.h"
#include "tests/capture/sound_server.h"
#include "tests/capture/tone_windows.h"
#include "tests/support/command_output.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tev::test::playing;

constexpr int kRate = 48000;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

using Foreign = tev::test::ForeignProgram;

// The name the test's players give the server, which tells their streams from the others.
constexpr const char* kPlayerName = "tev-test-player";

// Bursts of 1 kHz, 60 ms long, one at the start of every second, into `sink`, until ended: a
// test on a busy machine may take minutes. At the speaker's 44.1 kHz, as every test player:
// PulseAudio moves an idle null sink to the rate of a stream that opens on it, and the tests
// after this one expect the speaker as the test desktop made it.
std::string burstPlayer(const std::string& sink) {
  return "sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 0.06 sine 1000 vol 0.5 "
         "fade 0.005 0.06 0.005 pad 0 0.94 repeat - 2>/dev/null | pacat --raw --format=s16le "
         "--rate=44100 --channels=2 --client-name=" +
         std::string(kPlayerName) + " --device=" + sink + " --latency-msec=100";
}

// The level of `hz` in each 10 ms window, in dB against a full-scale sine.
std::vector<double> toneLevels(const std::vector<float>& samples, double hz) {
  return tev::test::toneLevels(samples, hz, 0.01);
}

// How long the bursts sound in all (s): 10 ms windows above -30 dB. A player that stalls on a
// busy machine may split a burst, never lengthen it; a copy doubles it.
double burstSeconds(const std::vector<float>& samples) {
  const auto levels = toneLevels(samples, 1000);
  return static_cast<double>(std::count_if(levels.begin(), levels.end(),
                                           [](double level) { return level > -30; })) /
         100;
}

// Seconds at which bursts begin: a 10 ms window above -30 dB after at least 300 ms without one.
// A player that stalls on a busy machine may split a burst, which stays one onset.
std::vector<double> burstOnsets(const std::vector<float>& samples) {
  const auto levels = toneLevels(samples, 1000);
  std::vector<double> onsets;
  double lastLoud = -1;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] <= -30) continue;
    const double t = static_cast<double>(i) / 100;
    if (lastLoud < 0 || t - lastLoud > 0.3) onsets.push_back(t);
    lastLoud = t;
  }
  return onsets;
}

// The level a steady tone keeps through most windows: the edges of the bursts splash a little
// into every frequency, a steady tone fills them all.
double steadyLevel(const std::vector<float>& samples, double hz) {
  auto levels = toneLevels(samples, hz);
  if (levels.empty()) return -999;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

class SystemTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tev-system-track-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    session_ = root_ / "session";
  }
  void TearDown() override {
    if (tev_audio_state() != 0) static_cast<void>(tev_audio_stop());
    // What a test changed of the server's settings goes back first, while the devices it names
    // are still there.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) run(*it);
    undo_.clear();
    // A filter goes once nothing plays through it any more, as on a desktop where the programs
    // stop before the effects are switched off: pipewire-pulse 0.3.65 crashes (SIGSEGV in
    // pw_stream_queue_buffer, then "connection refused" for every later test) now and then when
    // it unloads an echo canceller that audio still flows through, from a player or from its
    // microphone.
    if (filters_ && !modules_.empty()) {
      EXPECT_TRUE(playersEnded()) << "the test's players end before the filters are unloaded";
    }
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
      run("pactl unload-module " + *it);
    modules_.clear();
    // A server that died here fails every later test with "connection refused": this test says
    // where it happened.
    EXPECT_EQ(run("pactl info"), 0) << "the sound server no longer answers: it ended in this test";
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void load(const std::string& arguments) {
    const std::string index = tev::test::command_output("pactl load-module " + arguments);
    ASSERT_FALSE(index.empty()) << arguments;
    modules_.push_back(index.substr(0, index.find('\n')));
  }

  // Waits until no stream of the test's players is left on the server (their programs were
  // ended).
  static bool playersEnded() {
    for (int i = 0; i < 200; ++i) {
      const std::string listed = tev::test::command_output("pactl list sink-inputs");
      if (listed.find("application.name = \"" + std::string(kPlayerName) + "\"") ==
          std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until exactly `count` programs play: those of a case before have ended.
  static bool played(int count) {
    for (int i = 0; i < 200; ++i) {
      const std::string listed = tev::test::command_output("pactl list short sink-inputs");
      if (std::count(listed.begin(), listed.end(), '\n') == count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Records `seconds` and answers the system track, decoded.
  std::vector<float> record(std::chrono::seconds seconds) {
    if (tev_audio_start(session_.c_str(), 1) != 0) return {};
    std::this_thread::sleep_for(seconds);
    if (tev_audio_stop() != 0) return {};
    return track("system");
  }

  // The first segment of the last recording's `name` track, decoded; empty when it has none.
  std::vector<float> track(const std::string& name) {
    std::ifstream in(session_ / "segments.jsonl");
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    for (const auto& record : TevAudio::readSegmentManifest(content)) {
      if (record.track == name) return tev::test::decodeSegment(session_ / record.file);
    }
    return {};
  }

  std::vector<json> events() {
    std::vector<json> all;
    std::vector<char> buffer(8192);
    while (tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
      all.push_back(json::parse(buffer.data()));
    }
    return all;
  }

  // No event of the recording said the system's audio could not be recorded.
  void expectSystemAudioRecorded() {
    for (const auto& event : events()) {
      EXPECT_NE(event.value("code", ""), "system_audio_unavailable") << event.dump();
    }
  }

  // The fixture afresh for a table's next case, once the last case's players have gone.
  void nextCase() {
    TearDown();
    ASSERT_TRUE(played(1)) << "only the microphone's feed plays between cases";
    SetUp();
  }

  std::filesystem::path root_;
  std::filesystem::path session_;
  std::vector<std::string> modules_;
  std::vector<std::string> undo_;  // commands that put the server's settings back
  // The filter outputs' test waits for its players to leave before it unloads (see TearDown); the
  // null sinks and loopbacks of the other tests are unloaded at once, as they always were.
  bool filters_ = false;
};

// Nothing plays but the program feeding the virtual microphone: that is the person's own voice,
// and the system track stays silent.
// A program playing on the speaker meanwhile is what the track must hear, so that a track that
// hears nothing cannot pass.
TEST_F(SystemTrack, TheMicrophonesFeedStaysOut) {
  ASSERT_TRUE(playing(1)) << "the test-env microphone feed";
  Foreign player(
      "sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 120 sine 2000 vol 0.3 "
      "2>/dev/null | pacat --raw --format=s16le --rate=44100 --channels=2 --device=speaker "
      "--latency-msec=100");
  ASSERT_TRUE(playing(2));
  const auto track = record(3s);
  ASSERT_GT(track.size(), static_cast<size_t>(2 * kRate));
  const std::vector<float> steady(track.begin() + kRate, track.end());
  EXPECT_NEAR(tev::test::steadyToneLevel(steady, 2000), 20 * std::log10(0.3), 2.0)
      << "the player is heard";
  EXPECT_GT(
      tev::test::steadyToneLevel(tev::test::decodeSegment(session_ / "mic" / "000001.m4a"), 440),
      -20)
      << "the feed reaches the microphone";
  // Judged over whole 100 ms windows: shorter ones would see the player's tone in every band.
  const auto feed = tev::test::toneWindowLevels(track, 440, tev::test::kToneWindowSeconds);
  ASSERT_FALSE(feed.empty());
  EXPECT_LT(*std::max_element(feed.begin(), feed.end()), -50)
      << "and not the microphone's feed, at any moment";
}

// A player's bursts, once a second, come out once each however the graph carries them to the
// speaker; the microphone's feed (440 Hz) never.
TEST_F(SystemTrack, EachBurstOnceWhateverCarriesItToTheSpeaker) {
  struct Case {
    std::string name;
    bool effectsSink;          // a null sink "fx" that the player plays into
    std::string loopback;      // module arguments, when a loopback carries fx to the speaker
    std::string otherProgram;  // what else runs meanwhile
    std::string playerSink;
    int playing;  // playback streams then, the test-env microphone feed's included
  };
  const std::vector<Case> cases = {
      {"straight on the speaker", false, "", "", "speaker", 2},
      {"looped back from a virtual sink", true,
       "module-loopback source=fx.monitor sink=speaker latency_msec=150", "", "fx", 3},
      {"re-played by an effects program", true, "",
       // It plays what it gets at once, as a live effect does: synced to a clock, the sink
       // would drop as late what an idle null sink's monitor hands over in lumps.
       "gst-launch-1.0 -q pulsesrc device=fx.monitor ! audioconvert ! "
       "pulsesink device=speaker sync=false",
       "fx", 3},
      {"beside a screen recorder", false, "",
       "parec --device=speaker.monitor --latency-msec=20 >/dev/null", "speaker", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.effectsSink) load("module-null-sink sink_name=fx sink_properties=device.description=Fx");
    if (!c.loopback.empty()) load(c.loopback);
    std::optional<Foreign> other;
    if (!c.otherProgram.empty()) other.emplace(c.otherProgram);
    Foreign player(burstPlayer(c.playerSink));
    ASSERT_TRUE(playing(c.playing));
    const auto track = record(8s);
    ASSERT_GT(track.size(), static_cast<size_t>(6 * kRate));
    // The first second may hold a stream's start-up, and the last half second audio still on
    // its way when the recording stopped (a busy server hands it over late); judge the rest.
    const std::vector<float> steady(track.begin() + kRate, track.end() - kRate / 2);
    // Each second holds one burst of 60 ms: one copy more would double that.
    const double seconds = static_cast<double>(steady.size()) / kRate;
    // One burst begins every second: none lost, none twice.
    const auto onsets = burstOnsets(steady);
    ASSERT_FALSE(onsets.empty()) << "every burst";
    EXPECT_LT(onsets.front(), 1.1) << "every burst";
    EXPECT_GT(onsets.back(), seconds - 1.1) << "every burst";
    for (size_t i = 1; i < onsets.size(); ++i) {
      EXPECT_NEAR(onsets[i] - onsets[i - 1], 1.0, 0.25) << "every burst, once, at " << onsets[i];
    }
    // A copy a few milliseconds later merges into the same onset, but doubles the sounding time.
    EXPECT_LT(burstSeconds(steady), 0.085 * seconds) << "each once";
    EXPECT_LT(steadyLevel(steady, 440), -50) << "the microphone's feed";
    expectSystemAudioRecorded();
  }
}

// A steady 2 kHz tone at -20 dB into `sink`, until ended: the other side of a call, which the
// test-env microphone's 440 Hz never touches; a stall of the player on a busy machine splashes a
// little into every band, well under the voice's limit at this level. Into a mono sink it plays
// mono: PipeWire downmixes stereo 3 dB louder than PulseAudio.
constexpr double kTonePlayerLevel = -20;
std::string tonePlayer(const std::string& sink, int channels = 2) {
  const std::string c = std::to_string(channels);
  return "sox -q -n -r 44100 -c " + c +
         " -b 16 -e signed-integer -t raw - synth 300 sine 2000 vol 0.1 2>/dev/null | pacat --raw "
         "--format=s16le --rate=44100 --channels=" +
         c + " --client-name=" + std::string(kPlayerName) + " --device=" + sink +
         " --latency-msec=100";
}

// Noise bursts of 0.25 s every 0.5 s, mono, into `sink`, until ended. Copies of noise add their
// energy whatever the delay between them, where copies of a tone a few milliseconds apart would
// overlap into one burst. Band-limited, so that a filter's resampling keeps all of it.
std::string noisePlayer(const std::string& sink) {
  return "sox -q -n -r 44100 -c 1 -b 16 -e signed-integer -t raw - synth 0.25 whitenoise "
         "sinc 200-6000 vol 0.2 pad 0 0.25 repeat - 2>/dev/null | pacat --raw --format=s16le "
         "--rate=44100 --channels=1 --client-name=" +
         std::string(kPlayerName) + " --device=" + sink + " --latency-msec=100";
}

double meanSquare(const std::vector<float>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i) sum += samples[i] * samples[i];
  return sum / static_cast<double>(count);
}

// A filter chain of PipeWire's, run as a program of its own as a desktop's effects are: its
// output "chain" plays what it is given into the speaker, unchanged.
std::string filterChain(const std::filesystem::path& directory) {
  const auto conf = directory / "chain.conf";
  std::ofstream(conf) << R"(context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.* = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Chain"
      filter.graph = { nodes = [ { type = builtin name = copy label = copy } ] }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = "chain" media.class = Audio/Sink }
      playback.props = { node.name = "chain.out" node.passive = true target.object = "speaker" }
    }
  }
]
)";
  return "exec pipewire -c '" + conf.string() + "'";
}

// A filter output plays its own processed stream into the real output: the player's sound is
// held once, as loud as when it plays straight to the speaker.
TEST_F(SystemTrack, EachSoundOnceThroughAnyFilter) {
  filters_ = true;
  const bool pipewire = tev::test::onPipeWire();
  struct Case {
    std::string name;
    std::vector<std::string> modules;
    bool chain;  // PipeWire's filter chain "chain"
    std::string playerSink;
    int playing;  // playback streams then, the test-env microphone feed's included
    bool onPulseAudio = true;
    bool onPipeWire = true;
  };
  const std::vector<Case> cases = {
      {"straight on the speaker", {}, false, "speaker", 2},
      {"a mono remap sink",
       {"module-remap-sink sink_name=mono master=speaker channels=1 channel_map=mono"},
       false,
       "mono",
       3},
      // pipewire-pulse has no virtual sink module: its filter chain is the same thing.
      {"a virtual sink",
       {"module-virtual-sink sink_name=filter master=speaker"},
       false,
       "filter",
       3,
       true,
       false},
      // Its microphone is one nothing records, idle between cases as a desktop's is: an echo
      // canceller runs as long as its microphone does, and the test-env microphone always
      // runs, so it could not be unloaded safely (see TearDown).
      {"an echo canceller",
       {"module-null-sink sink_name=room rate=48000 channels=1",
        "module-echo-cancel sink_name=aec source_name=aec_source sink_master=speaker "
        "source_master=room.monitor aec_method=null"},
       false,
       "aec",
       3},
      {"a combined output, speaker and headphones",
       {"module-null-sink sink_name=headphones rate=44100",
        "module-combine-sink sink_name=both slaves=speaker,headphones"},
       false,
       "both",
       4},
      {"PipeWire's filter chain", {}, true, "chain", 3, false, true},
      // A filter that plays into a null sink, whose monitor a loopback plays on the speaker: the
      // sound reaches the person once, however many modules carry it there.
      {"a filter into a null sink, looped onto the speaker",
       {"module-null-sink sink_name=room rate=44100",
        pipewire ? "module-remap-sink sink_name=filter master=room"
                 : "module-virtual-sink sink_name=filter master=room",
        "module-loopback source=room.monitor sink=speaker latency_msec=60 source_dont_move=true "
        "sink_dont_move=true"},
       false,
       "filter",
       4},
      {"two filters into a null sink, looped onto the speaker",
       {"module-null-sink sink_name=room rate=44100",
        "module-remap-sink sink_name=second master=room",
        "module-remap-sink sink_name=mono master=second channels=1 channel_map=mono",
        "module-loopback source=room.monitor sink=speaker latency_msec=60 source_dont_move=true "
        "sink_dont_move=true"},
       false,
       "mono",
       5},
      // One sound fanned out to two heard outputs is still one sound.
      {"a null sink looped onto the speaker and onto the headphones",
       {"module-null-sink sink_name=room rate=44100",
        "module-null-sink sink_name=headphones rate=44100",
        "module-loopback source=room.monitor sink=speaker latency_msec=60 source_dont_move=true "
        "sink_dont_move=true",
        "module-loopback source=room.monitor sink=headphones latency_msec=60 "
        "source_dont_move=true sink_dont_move=true"},
       false,
       "room",
       4},
      {"a combined output into the speaker and into a null sink looped onto the headphones",
       {"module-null-sink sink_name=room rate=44100",
        "module-null-sink sink_name=headphones rate=44100",
        "module-combine-sink sink_name=both slaves=speaker,room",
        "module-loopback source=room.monitor sink=headphones latency_msec=60 "
        "source_dont_move=true sink_dont_move=true"},
       false,
       "both",
       5},
  };
  std::optional<double> straight;
  for (const auto& c : cases) {
    if (!(pipewire ? c.onPipeWire : c.onPulseAudio)) continue;
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(nextCase());
    for (const auto& module : c.modules) load(module);
    std::optional<Foreign> chain;
    if (c.chain) chain.emplace(filterChain(root_));
    Foreign player(noisePlayer(c.playerSink));
    ASSERT_TRUE(playing(c.playing));
    const auto track = record(4s);
    ASSERT_GT(track.size(), static_cast<size_t>(3.2 * kRate));
    // Four whole bursts after the first second, which may hold a stream's start-up.
    const double energy = meanSquare(track, kRate, 2 * kRate);
    if (!straight) {
      ASSERT_GT(energy, 1e-4) << "the straight player is recorded";
      straight = energy;
      continue;
    }
    const double ratio = energy / *straight;
    std::printf("%s: %.2f times the straight player's energy\n", c.name.c_str(), ratio);
    EXPECT_GT(ratio, 0.7) << "the player is recorded";
    EXPECT_LT(ratio, 1.3) << "once";
    expectSystemAudioRecorded();
  }
}

// Noise suppression as people set it up: the microphone looped into a filter output, the filter
// playing into a null sink, and a source remapped from that sink's monitor as the default
// microphone. The person's voice reaches the microphone track through all of it, and the system
// track not at all: nothing but the microphone plays.
struct FilterCase {
  std::string name;
  std::string filter;  // module arguments of the filter output "denoise", into "denoised"
};

class FilteredMicrophone : public SystemTrack {
 protected:
  void eachStaysOut(const std::vector<FilterCase>& cases);
};

void FilteredMicrophone::eachStaysOut(const std::vector<FilterCase>& cases) {
  filters_ = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(nextCase());
    load("module-null-sink sink_name=denoised rate=48000 channels=1");
    load(c.filter);
    // The loopback stays on the microphone it was given, as the set-up guides have it: else the
    // server moves it to the new default microphone, which its own sound feeds.
    load(
        "module-loopback source=mic sink=denoise latency_msec=60 source_dont_move=true "
        "sink_dont_move=true");
    load("module-remap-source source_name=clean master=denoised.monitor channels=1");
    undo_.push_back("pactl set-default-source mic");
    ASSERT_EQ(run("pactl set-default-source clean"), 0);
    // The other side meanwhile: a track that holds nothing at all must not pass.
    Foreign player(tonePlayer("speaker"));
    // The microphone's feed, the loopback, the filter's re-play and the player.
    ASSERT_TRUE(playing(4));
    const auto system = record(4s);
    ASSERT_GT(system.size(), static_cast<size_t>(3 * kRate)) << "the system track";
    EXPECT_NEAR(tev::test::steadyToneLevel({system.begin() + kRate, system.end()}, 2000),
                kTonePlayerLevel, 2.0)
        << "the player on the speaker is heard";
    const auto mic = track("mic");
    ASSERT_GT(mic.size(), static_cast<size_t>(3 * kRate));
    const std::vector<float> steadyMic(mic.begin() + kRate, mic.end());
    const double voice = tev::test::steadyToneLevel(steadyMic, 440);
    EXPECT_GT(voice, -20) << "the microphone track holds the voice, through the filter";
    // Judged over whole 100 ms windows, as the microphone's level is, in one piece each: shorter
    // pieces would see the player's tone in every band.
    const auto levels = tev::test::toneWindowLevels(system, 440, tev::test::kToneWindowSeconds);
    const double loudest = levels.empty() ? -999 : *std::max_element(levels.begin(), levels.end());
    std::printf("%s: voice %.1f dB, system track at most %.1f dB\n", c.name.c_str(), voice,
                loudest);
    EXPECT_LT(loudest, voice - 40) << "the system track does not hold the voice";
    expectSystemAudioRecorded();
  }
}

// A denoiser is a filter output of its own module; a virtual sink is its stand-in here, and on
// pipewire-pulse, which has no virtual sink module, a remap sink.
TEST_F(FilteredMicrophone, ThroughARemapSinkStaysOutOfTheSystemTrack) {
  eachStaysOut({{"through a remap sink",
                 "module-remap-sink sink_name=denoise master=denoised channels=1 "
                 "channel_map=mono"}});
}

TEST_F(FilteredMicrophone, ThroughAVirtualSinkStaysOutOfTheSystemTrack) {
  if (tev::test::onPipeWire()) GTEST_SKIP() << "PipeWire's pulse server has no virtual sink module";
  eachStaysOut(
      {{"through a virtual sink", "module-virtual-sink sink_name=denoise master=denoised"}});
}

// A person listening to themselves: the microphone looped onto the speaker, straight or through
// a filter, is what the microphone track holds already and stays out of the system track, while
// a player meanwhile is heard. Another input looped onto the speaker (a phone; here a second
// remapped input that is not the default) is the other side and stays. A loopback moved by hand
// counts by the input it reads now: moved from fx's monitor onto the microphone, it is the
// person's voice, and the player on fx is heard through its own stream. The microphone looped
// into a null sink together with a player, the sink looped on, leaves the player alone.
struct LoopCase {
  std::string name;
  std::vector<std::string> modules;  // the last one is the loopback
  std::string playerSink;
  int playing;               // playback streams then, the microphone's feed's included
  std::string movedTo = {};  // the input the loopback is moved to by hand
  int playerChannels = 2;
};

class LoopedMicrophone : public SystemTrack {
 protected:
  void eachCase(const std::vector<LoopCase>& cases);
  const std::string keep = " latency_msec=60 source_dont_move=true sink_dont_move=true";
};

void LoopedMicrophone::eachCase(const std::vector<LoopCase>& cases) {
  filters_ = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(nextCase());
    for (const auto& module : c.modules) load(module);
    if (!c.movedTo.empty()) {
      // The loopback's recording stream: the one its module owns.
      std::string moved;
      for (int i = 0; i < 100 && moved.empty(); ++i) {
        std::istringstream lines(tev::test::command_output("pactl list source-outputs"));
        std::string stream;
        for (std::string line; std::getline(lines, line);) {
          line.erase(0, line.find_first_not_of(" \t"));
          if (line.rfind("Source Output #", 0) == 0) stream = line.substr(15);
          if (line == "Owner Module: " + modules_.back()) moved = stream;
        }
        if (moved.empty()) std::this_thread::sleep_for(50ms);
      }
      ASSERT_FALSE(moved.empty()) << "the loopback's recording stream";
      ASSERT_EQ(run("pactl move-source-output " + moved + " " + c.movedTo), 0);
      // "index source ..." of the moved stream and of the input it was moved to.
      const auto column = [](const std::string& listing, const std::string& key, int at) {
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
          std::istringstream fields(line);
          std::vector<std::string> values(3);
          for (auto& value : values) fields >> value;
          if (values[0] == key || values[1] == key) return values[at];
        }
        return std::string();
      };
      const std::string target =
          column(tev::test::command_output("pactl list short sources"), c.movedTo, 0);
      EXPECT_EQ(column(tev::test::command_output("pactl list short source-outputs"), moved, 1),
                target)
          << "the loopback reads " << c.movedTo << " now";
    }
    Foreign player(tonePlayer(c.playerSink, c.playerChannels));
    ASSERT_TRUE(playing(c.playing));
    const auto system = record(4s);
    const auto mic = track("mic");
    ASSERT_GT(system.size(), static_cast<size_t>(3 * kRate)) << "the system track";
    ASSERT_GT(mic.size(), static_cast<size_t>(3 * kRate));
    const double voice = tev::test::steadyToneLevel({mic.begin() + kRate, mic.end()}, 440);
    EXPECT_GT(voice, -20) << "the microphone track holds the voice";
    const double other = tev::test::steadyToneLevel({system.begin() + kRate, system.end()}, 2000);
    EXPECT_NEAR(other, kTonePlayerLevel, 2.0) << "the other side is heard, once";
    // In whole 100 ms pieces: shorter ones would see the player's tone in every band.
    const auto levels = tev::test::toneWindowLevels(system, 440, tev::test::kToneWindowSeconds);
    const double loudest = levels.empty() ? -999 : *std::max_element(levels.begin(), levels.end());
    std::printf(
        "%s: voice %.1f dB, other side %.1f dB, voice in the system track at most %.1f dB\n",
        c.name.c_str(), voice, other, loudest);
    EXPECT_LT(loudest, voice - 40) << "the system track does not hold the voice";
    expectSystemAudioRecorded();
  }
}

TEST_F(LoopedMicrophone, StaysOutOtherInputsStay) {
  const std::vector<LoopCase> cases = {
      {"straight", {"module-loopback source=mic sink=speaker" + keep}, "speaker", 3},
      {"through a filter",
       {"module-remap-sink sink_name=listen master=speaker",
        "module-loopback source=mic sink=listen" + keep},
       "speaker",
       4},
      // Both into one null sink that is looped on: the player is recorded from its own stream.
      {"mixed with a player in a null sink looped onto the speaker",
       {"module-null-sink sink_name=room rate=44100",
        "module-loopback source=room.monitor sink=speaker" + keep,
        "module-loopback source=mic sink=room" + keep},
       "room",
       4},
      {"another input, not the microphone, stays",
       {"module-null-sink sink_name=phone_feed rate=48000 channels=1",
        "module-remap-source source_name=phone master=phone_feed.monitor channels=1",
        "module-loopback source=phone sink=speaker" + keep},
       "phone_feed",
       3,
       {},
       1},
  };
  eachCase(cases);
}

// pipewire-pulse 0.3.65 does not move a loopback's stream onto a remap source: it stays, or lands
// on the speaker's monitor and feeds the speaker back into itself.
TEST_F(LoopedMicrophone, MovedByHandOntoTheMicrophoneStaysOut) {
  if (tev::test::onPipeWire()) {
    GTEST_SKIP() << "PipeWire's pulse server does not move a loopback onto the microphone";
  }
  eachCase({{"moved by hand from fx's monitor onto the microphone",
             {"module-null-sink sink_name=fx rate=44100",
              "module-loopback source=fx.monitor sink=speaker latency_msec=60"},
             "fx",
             3,
             "mic",
             2}});
}

// Programs that play short sounds over and over (notification sounds, a game's clicks) have
// streams that may end between the listing and their capture: the recording goes on with the
// others, at every start.
TEST_F(SystemTrack, StreamsThatEndBeforeTheyAreCapturedLeaveTheOthersRecorded) {
  Foreign player(burstPlayer("speaker"));
  std::vector<std::unique_ptr<Foreign>> clickers;
  for (int i = 0; i < 4; ++i) {
    clickers.push_back(std::make_unique<Foreign>(
        "while :; do sox -q -n -r 44100 -c 2 -t wav - synth 0.01 sine 3000 vol 0.1 2>/dev/null | "
        "pacat --device=speaker --latency-msec=5; done"));
  }
  ASSERT_TRUE(playing(2));
  for (int start = 0; start < 6; ++start) {
    SCOPED_TRACE(start);
    TearDown();
    SetUp();
    const auto track = record(2s);
    ASSERT_GT(track.size(), static_cast<size_t>(kRate));
    const std::vector<float> steady(track.begin() + kRate / 2, track.end());
    EXPECT_GT(burstSeconds(steady), 0.04) << "the steady player is recorded";
    expectSystemAudioRecorded();
  }
}

}  // namespace

// Players that start after quiet spells of several lengths, one as the recording starts and one
// that stops for a while without ending its stream, each a tone of its own: every tone is whole
// in the system track. A capture that opens as a player starts, or a mixer that hands its first
// moments over as silence before their audio came, would cut its start. Each spell is counted
// from the end of the player before, so a busy machine that starts a player late only lengthens
// it.
TEST_F(SystemTrack, PlayersAfterQuietSpellsAreWhole) {
  struct Player {
    const char* name;
    double quiet;  // seconds of nothing before it
    double hz;
    std::vector<double> pieces;  // seconds of tone, with 3 s of nothing between them
  };
  const std::vector<Player> players = {
      {"in the recording's first second", 0, 600, {2.0}},
      {"after 1 s of nothing", 1, 1000, {1.5}},
      {"after 3 s of nothing", 3, 1400, {1.5}},
      {"after 10 s of nothing", 10, 1800, {1.5}},
      {"paused 3 s within its stream", 1, 2200, {1.5, 1.5}},
  };
  ASSERT_TRUE(played(1)) << "only the microphone's feed plays";
  // Made beforehand, so that a player sounds as soon as it is started.
  const auto tone = [&](double hz, double seconds) {
    const auto file = root_ / (std::to_string(static_cast<int>(hz)) + "-" +
                               std::to_string(static_cast<int>(seconds * 1000)) + ".raw");
    EXPECT_EQ(run("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw '" + file.string() +
                  "' synth " + std::to_string(seconds) + " sine " +
                  std::to_string(static_cast<int>(hz)) + " vol 0.3"),
              0);
    return "cat '" + file.string() + "'";
  };
  std::vector<std::unique_ptr<Foreign>> running;
  for (const Player& player : players) {
    // The first player's stream is there before the recording starts, and sounds within its
    // first second.
    std::string feed = "(" + std::string(running.empty() ? "sleep 1; " : "") +
                       tone(player.hz, player.pieces.front());
    for (size_t i = 1; i < player.pieces.size(); ++i) {
      feed += "; sleep 3; " + tone(player.hz, player.pieces[i]);
    }
    feed += ")";
    if (!running.empty()) std::this_thread::sleep_for(std::chrono::duration<double>(player.quiet));
    running.push_back(std::make_unique<Foreign>(
        feed + " | pacat --raw --format=s16le --rate=44100 --channels=2 --client-name=" +
        kPlayerName + " --device=speaker --latency-msec=100"));
    ASSERT_TRUE(played(2)) << "the player's stream came";
    if (running.size() == 1) {
      ASSERT_EQ(tev_audio_start(session_.c_str(), 1), 0);
    }
    ASSERT_TRUE(played(1)) << "and ended";
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(tev_audio_stop(), 0);
  std::vector<float> track;
  std::ifstream in(session_ / "segments.jsonl");
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& record : TevAudio::readSegmentManifest(lines)) {
    if (record.track != "system") continue;
    const auto samples = tev::test::decodeSegment(session_ / record.file, record.frames);
    track.insert(track.end(), samples.begin(), samples.end());
  }
  // PipeWire links a capture to a new stream 0.15 to 0.3 s after it was asked for (measured
  // here), and a stream it lists has begun to play by then: what it played before the link never
  // reaches the capture. That is the start of a player's first piece only: the rest of the tone
  // is whole, without a hole, and each piece lies after the quiet spell before it.
  const double startLost = tev::test::onPipeWire() ? 0.5 : 0;
  double previousEnd = -1;  // where the player before ended in the track
  for (const Player& player : players) {
    SCOPED_TRACE(player.name);
    const auto pieces = tev::test::tonePieces(track, player.hz, 0.3);
    ASSERT_EQ(pieces.size(), player.pieces.size()) << "no long hole inside a tone";
    for (size_t i = 0; i < pieces.size(); ++i) {
      const auto& piece = pieces[i];
      const double spans = piece.to - piece.from;
      std::printf("%s: piece %zu from %.3f to %.3f s, %.3f s of tone (played %.3f s)\n",
                  player.name, i, piece.from, piece.to, piece.seconds, player.pieces[i]);
      EXPECT_GT(piece.seconds, spans - 0.05) << "piece " << i << " sounds all along, no hole";
      EXPECT_LT(spans, player.pieces[i] + 0.05) << "piece " << i;
      EXPECT_GT(spans, player.pieces[i] - (i == 0 ? startLost : 0) - 0.05) << "piece " << i;
      // A player's quiet spell is counted from the end of the player before, once its stream
      // had ended; a late start only lengthens it. A pause within a stream is counted from when
      // its first piece was handed over, which the pipe and the player hold up to half a second
      // ahead of its sound.
      const double quietBefore = i == 0 ? player.quiet - 0.1 : 3.0 - 0.5;
      const double endBefore = i == 0 ? previousEnd : pieces[i - 1].to;
      if (endBefore >= 0) {
        EXPECT_GT(piece.from - endBefore, quietBefore)
            << "piece " << i << " lies after its quiet spell";
      }
    }
    previousEnd = pieces.back().to;
  }
  for (const auto& event : events()) {
    EXPECT_NE(event.value("code", ""), "buffer_overflow") << "nothing was lost: " << event.dump();
    EXPECT_NE(event.value("code", ""), "late_audio") << "nothing was lost: " << event.dump();
    EXPECT_NE(event.value("code", ""), "system_audio_unavailable") << event.dump();
  }
}
