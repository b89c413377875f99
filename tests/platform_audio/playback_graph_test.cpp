#include "platform/audio/playback_graph.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tev::audio {
namespace {

constexpr uint32_t kNone = PlaybackGraph::kNone;

// The outputs of every case: 0 speaker, 1 fx (an effects chain's input), 2 mic_feed (a virtual
// microphone's input), 3 headphones. Source n < 10 is the monitor of output n; 20 and up are
// microphones. Modules: 7 owns the remap source 20 on mic_feed's monitor.
PlaybackGraph base() {
  PlaybackGraph graph;
  const char* names[] = {"speaker.monitor", "fx.monitor", "mic_feed.monitor", "headphones.monitor"};
  for (uint32_t output = 0; output < 4; ++output) {
    graph.sources.push_back({output, output, 50, names[output]});
  }
  graph.sources.push_back({20, kNone, 7});  // "mic", remapped from mic_feed's monitor
  graph.sources.push_back({21, kNone, kNone, "card_mic"});  // a sound card's microphone
  graph.recordings.push_back({2, 7, kNone, -1});   // the remap module reading mic_feed.monitor
  graph.playbacks.push_back({2, kNone, 30, 300});  // the program feeding the virtual microphone
  graph.playbacks.push_back({0, kNone, 31, 301});  // a call on the speaker
  graph.ownClient = 99;
  graph.ownPid = 999;
  return graph;
}

TEST(PlaybackGraph, LeavesOutWhatIsPlayedOnOrFeedsAMicrophone) {
  using Stream = PlaybackGraph::Stream;
  struct Case {
    std::string name;
    std::vector<Stream> recordings;  // added to the base graph
    std::vector<Stream> playbacks;
    std::set<uint32_t> unheard;
    std::vector<PlaybackGraph::Source> sources = {};
    std::vector<PlaybackGraph::Module> modules = {};
  };
  const std::vector<Case> cases = {
      {"the virtual microphone's feed only", {}, {}, {2}},
      {"a loopback module plays fx's monitor on the speaker",
       {{1, 8, kNone, -1}},
       {{0, 8, kNone, -1}},
       {1, 2}},
      {"an effects program records fx's monitor and plays on the speaker (two connections)",
       {{1, kNone, 40, 400}},
       {{0, kNone, 41, 400}},
       {1, 2}},
      {"...and one connection without a process id",
       {{1, kNone, 40, -1}},
       {{0, kNone, 40, -1}},
       {1, 2}},
      {"a screen recorder records the speaker's monitor", {{0, kNone, 42, 402}}, {}, {2}},
      {"...through the protocol module that carries every program's streams",
       {{0, 0, 42, 402}},
       {{0, 0, 31, 301}, {3, 0, 46, 406}},
       {2}},
      {"an effects program through the protocol module",
       {{1, 0, 40, 400}},
       {{0, 0, 41, 400}},
       {1, 2}},
      {"a recorder that also plays into the output it records: no output is lost",
       {{0, kNone, 43, 403}},
       {{0, kNone, 43, 403}},
       {2}},
      {"this program records every monitor",
       {{0, kNone, 99, 999}, {1, kNone, 99, 999}, {3, kNone, 99, 999}},
       {{3, kNone, 98, 999}},
       {2}},
      {"a recording of a microphone plays nothing on",
       {{21, kNone, 44, 404}},
       {{0, kNone, 44, 404}},
       {2}},
      {"a module that only records a monitor (a network sender)", {{3, 9, kNone, -1}}, {}, {2}},
      {"a second remap source on the headphones' monitor",
       {{3, 10, kNone, -1}},
       {},
       {2, 3},
       {{22, kNone, 10}}},
      {"a chain: fx looped onto the headphones, looped onto the speaker",
       {{1, 11, kNone, -1}, {3, 12, kNone, -1}},
       {{3, 11, kNone, -1}, {0, 12, kNone, -1}},
       {1, 2, 3}},
      {"a remap source whose stream is not linked yet: its arguments tell",
       {},
       {},
       {2, 3},
       {},
       {{"module-remap-source", "source_name=m2 master=headphones.monitor channels=1"}}},
      {"a loopback's quoted arguments; a remap source of a microphone and others change nothing",
       {},
       {},
       {1, 2},
       {},
       {{"module-loopback", "sink=speaker source=\"fx.monitor\" latency_msec=150"},
        {"module-remap-source", "master=card_mic source_properties=\"x=master=speaker.monitor\""},
        {"module-null-sink", "sink_name=x source=speaker.monitor"}}},
      {"a recording of an input the graph does not list",
       {{77, kNone, 45, 405}},
       {{0, kNone, 45, 405}},
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackGraph graph = base();
    graph.recordings.insert(graph.recordings.end(), c.recordings.begin(), c.recordings.end());
    graph.playbacks.insert(graph.playbacks.end(), c.playbacks.begin(), c.playbacks.end());
    graph.sources.insert(graph.sources.end(), c.sources.begin(), c.sources.end());
    graph.modules = c.modules;
    EXPECT_EQ(unheardOutputs(graph), c.unheard);
  }
}

// A filter's output plays its own stream into the real output: the program's stream is kept, the
// re-play left out, whether the server names the filter by its module (PulseAudio) or by the link
// group its nodes share (PipeWire).
TEST(PlaybackGraph, KeepsTheProgramsStreamAndLeavesOutAFiltersReplay) {
  using Stream = PlaybackGraph::Stream;
  struct Case {
    std::string name;
    std::vector<PlaybackGraph::Sink> sinks;  // besides the speaker, fx, mic_feed and headphones
    std::vector<Stream> playbacks;           // added after the base graph's two
    std::vector<size_t> heard;               // positions: 1 is the base graph's call
    std::vector<Stream> recordings = {};
  };
  const std::vector<Case> cases = {
      {"nothing but programs", {}, {}, {1}},
      {"a remap sink 4 made by module 60 plays into the speaker",
       {{4, 60}},
       {{4, 0, 32, 302}, {0, 60, kNone, -1}},
       {1, 2}},
      {"a combined output plays into the speaker and the headphones",
       {{4, 61}},
       {{4, kNone, 32, 302}, {0, 61, kNone, -1}, {3, 61, kNone, -1}},
       {1, 2}},
      {"PipeWire's echo canceller: no module, one link group",
       {{4, kNone, "echo-cancel-1"}},
       {{4, kNone, 32, 302}, {0, kNone, kNone, -1, "echo-cancel-1"}},
       {1, 2}},
      {"a filter chain run by a program of its own",
       {{4, kNone, "filter-chain-9"}},
       {{4, kNone, 32, 302}, {0, kNone, 33, 303, "filter-chain-9"}},
       {1, 2}},
      {"a chain of two filters",
       {{4, 60}, {5, 62}},
       {{4, kNone, 32, 302}, {5, 60, kNone, -1}, {0, 62, kNone, -1}},
       {1, 2}},
      {"the protocol module owns programs' streams, not filters'",
       {{4, 0}},
       {{4, 0, 32, 302}, {0, 0, 33, 303}},
       {1, 2, 3}},
      {"a loopback's own stream (no output of its module) is kept",
       {},
       {{0, 63, kNone, -1}},
       {1, 2}},
      {"a filter whose output feeds a virtual microphone: its re-play is the only copy",
       {{4, 60}},
       {{4, kNone, 32, 302}, {0, 60, kNone, -1}},
       {1, 3},
       {{4, 64, kNone, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackGraph graph = base();
    graph.sinks = {{0, 50}, {1, 51}, {2, 52}, {3, 53}};
    graph.sinks.insert(graph.sinks.end(), c.sinks.begin(), c.sinks.end());
    graph.playbacks.insert(graph.playbacks.end(), c.playbacks.begin(), c.playbacks.end());
    graph.recordings.insert(graph.recordings.end(), c.recordings.begin(), c.recordings.end());
    // Sink 4's monitor is source 4; module 64 makes a remap source from it.
    graph.sources.push_back({4, 4, 60, "f.monitor"});
    graph.sources.push_back({23, kNone, 64});
    EXPECT_EQ(heardPlaybacks(graph), c.heard);
  }
}

// Sound that passes several modules is judged by where it finally goes: a filter whose re-plays
// land only in outputs left out is left out with them, whether its sound is played on further
// (a program's sound reaching the speaker through a filter, a null sink and a loopback) or feeds
// a microphone (the microphone looped into a denoiser whose null sink is a virtual microphone).
// Outputs 4 and 5 are filters (modules 60 and 62), 6 a null sink "n" (module 54); module 65 is
// a loopback of n's monitor, 66 one of the sound card's microphone, 64 a remap source on n's
// monitor.
TEST(PlaybackGraph, FollowsSoundThroughAChainOfModulesToItsEnd) {
  using Stream = PlaybackGraph::Stream;
  struct Case {
    std::string name;
    std::vector<PlaybackGraph::Sink> sinks;  // besides the speaker, fx, mic_feed and headphones
    std::vector<Stream> playbacks;           // added after the base graph's two
    std::vector<Stream> recordings;
    std::set<uint32_t> unheard;
    std::vector<size_t> heard;  // positions: 1 is the base graph's call, 2 the case's first
    std::vector<PlaybackGraph::Module> modules = {};
  };
  const Stream program{4, 0, 32, 302};
  const Stream loopbackOfN{6, 65, kNone, -1};
  const Stream remapOfN{6, 64, kNone, -1};
  const Stream loopbackOfMicrophone{21, 66, kNone, -1};
  const std::vector<Case> cases = {
      {"a program through a filter into n, looped onto the speaker",
       {{4, 60}, {6, 54}},
       {program, {6, 60, kNone, -1}, {0, 65, kNone, -1}},
       {loopbackOfN},
       {2, 4, 6},
       {1, 4}},
      {"...through two filters",
       {{4, 60}, {5, 62}, {6, 54}},
       {program, {5, 60, kNone, -1}, {6, 62, kNone, -1}, {0, 65, kNone, -1}},
       {loopbackOfN},
       {2, 4, 5, 6},
       {1, 5}},
      {"...and a second loopback, from the headphones onto the speaker",
       {{4, 60}, {6, 54}},
       {program, {6, 60, kNone, -1}, {3, 65, kNone, -1}, {0, 67, kNone, -1}},
       {loopbackOfN, {3, 67, kNone, -1}},
       {2, 3, 4, 6},
       {1, 5}},
      {"...through PipeWire's filter chain, a program of its own",
       {{4, kNone, "filter-chain-9"}, {6, 54}},
       {program, {6, kNone, 33, 303, "filter-chain-9"}, {0, 65, kNone, -1}},
       {loopbackOfN},
       {2, 4, 6},
       {1, 4}},
      {"the microphone looped into a denoiser that plays into a virtual microphone's n",
       {{4, 60}, {6, 54}},
       {{4, 66, kNone, -1}, {6, 60, kNone, -1}},
       {loopbackOfMicrophone, remapOfN},
       {2, 4, 6},
       {1}},
      {"...through two filters",
       {{4, 60}, {5, 62}, {6, 54}},
       {{4, 66, kNone, -1}, {5, 60, kNone, -1}, {6, 62, kNone, -1}},
       {loopbackOfMicrophone, remapOfN},
       {2, 4, 5, 6},
       {1}},
      {"...whose remap source is not linked yet: its arguments tell",
       {{4, 60}, {6, 54}},
       {{4, 66, kNone, -1}, {6, 60, kNone, -1}},
       {loopbackOfMicrophone},
       {2, 4, 6},
       {1},
       {{"module-remap-source", "source_name=clean master=n.monitor"}}},
      {"a filter that also plays into a heard output stays heard",
       {{4, 60}, {6, 54}},
       {program, {6, 60, kNone, -1}, {0, 60, kNone, -1}},
       {remapOfN},
       {2, 6},
       {1, 2}},
      {"a loop: n's monitor played back into the filter that plays into n",
       {{4, 60}, {6, 54}},
       {program, {6, 60, kNone, -1}, {4, 65, kNone, -1}},
       {loopbackOfN},
       {2, 4, 6},
       {1}},
      {"a loop of two filters playing into each other",
       {{4, 60}, {5, 62}},
       {program, {5, 60, kNone, -1}, {4, 62, kNone, -1}},
       {},
       {2},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackGraph graph = base();
    graph.sinks = {{0, 50}, {1, 51}, {2, 52}, {3, 53}};
    graph.sinks.insert(graph.sinks.end(), c.sinks.begin(), c.sinks.end());
    graph.playbacks.insert(graph.playbacks.end(), c.playbacks.begin(), c.playbacks.end());
    graph.recordings.insert(graph.recordings.end(), c.recordings.begin(), c.recordings.end());
    graph.sources.push_back({4, 4, 60, "f.monitor"});
    graph.sources.push_back({5, 5, 62, "g.monitor"});
    graph.sources.push_back({6, 6, 54, "n.monitor"});
    graph.sources.push_back({24, kNone, 64, "clean"});
    graph.modules = c.modules;
    EXPECT_EQ(unheardOutputs(graph), c.unheard);
    EXPECT_EQ(heardPlaybacks(graph), c.heard);
  }
}

// What each stream carries, traced back to programs and inputs: a stream that carries only the
// microphone being recorded is left out however it gets to an output, and of streams that carry
// the same sound one is kept. The microphone is "mic" (20, a remap of mic_feed's monitor) unless
// a case says otherwise; "card_mic" (21) is another input (a phone). Output 4 is a filter of
// module 60 into the speaker (or a combined output of module 61), 6 a null sink "n"; module 7
// remaps mic_feed's monitor into "mic"; modules 70 and up are the case's loopbacks and remaps.
TEST(PlaybackGraph, LeavesOutTheMicrophoneAndKeepsOneCopyOfEachSound) {
  using Stream = PlaybackGraph::Stream;
  using Module = PlaybackGraph::Module;
  struct Case {
    std::string name;
    std::vector<PlaybackGraph::Sink> sinks;  // besides the speaker, fx, mic_feed and headphones
    std::vector<Module> modules;
    std::vector<Stream> recordings;
    std::vector<Stream> playbacks;  // added after the base graph's two
    std::vector<size_t> heard;      // positions: 1 is the base graph's call, 2 the case's first
    std::string defaultInput = "mic";
  };
  const auto loopback = [](uint32_t index, const std::string& source, const std::string& sink) {
    return Module{"module-loopback", "source=" + source + " sink=" + sink, index};
  };
  const Stream program{1, kNone, 32, 302};  // on fx
  const std::vector<Case> cases = {
      {"a loopback of the microphone onto the speaker",
       {},
       {loopback(70, "mic", "speaker")},
       {{20, 70, kNone, -1}},
       {{0, 70, kNone, -1}},
       {1}},
      {"...whose stream is not linked yet: its arguments tell",
       {},
       {loopback(70, "mic", "speaker")},
       {},
       {{0, 70, kNone, -1}},
       {1}},
      {"...through a filter into the speaker",
       {{4, 60}},
       {loopback(70, "mic", "f")},
       {{20, 70, kNone, -1}},
       {{4, 70, kNone, -1}, {0, 60, kNone, -1}},
       {1}},
      {"...through a filter that a program plays into too: the program is kept",
       {{4, 60}},
       {loopback(70, "mic", "f")},
       {{20, 70, kNone, -1}},
       {{4, 70, kNone, -1}, {4, kNone, 32, 302}, {0, 60, kNone, -1}},
       {1, 3}},
      {"...into a null sink looped onward",
       {{6, 54}},
       {loopback(70, "mic", "n"), loopback(71, "n.monitor", "speaker")},
       {{20, 70, kNone, -1}, {6, 71, kNone, -1}},
       {{6, 70, kNone, -1}, {0, 71, kNone, -1}},
       {1}},
      {"...mixed with a program in a null sink looped onward: the program's own stream instead",
       {{6, 54}},
       {loopback(70, "mic", "n"), loopback(71, "n.monitor", "speaker")},
       {{20, 70, kNone, -1}, {6, 71, kNone, -1}},
       {{6, 70, kNone, -1}, {6, kNone, 32, 302}, {0, 71, kNone, -1}},
       {1, 3}},
      {"...and through a filter into that null sink",
       {{4, 60}, {6, 54}},
       {loopback(70, "mic", "f"), loopback(71, "n.monitor", "speaker")},
       {{20, 70, kNone, -1}, {6, 71, kNone, -1}},
       {{4, 70, kNone, -1}, {4, kNone, 32, 302}, {6, 60, kNone, -1}, {0, 71, kNone, -1}},
       {1, 3}},
      {"...of a second input remapped from the microphone",
       {},
       {{"module-remap-source", "source_name=mono master=mic", 72},
        loopback(73, "mono", "speaker")},
       {{20, 72, kNone, -1}, {25, 73, kNone, -1}},
       {{0, 73, kNone, -1}},
       {1}},
      {"...of the card the recorded (denoised) microphone is remapped from",
       {},
       {{"module-remap-source", "source_name=clean master=card_mic", 74},
        loopback(75, "card_mic", "speaker")},
       {{21, 74, kNone, -1}, {21, 75, kNone, -1}},
       {{0, 75, kNone, -1}},
       {1},
       "clean"},
      {"another input looped onto the speaker is the other side",
       {},
       {loopback(70, "card_mic", "speaker")},
       {{21, 70, kNone, -1}},
       {{0, 70, kNone, -1}},
       {1, 2}},
      {"...beside this program's own recording of the speaker",
       {},
       {loopback(70, "card_mic", "speaker")},
       {{21, 70, kNone, -1}, {0, kNone, 99, 999}},
       {{0, 70, kNone, -1}},
       {1, 2}},
      {"a loopback moved by hand from the microphone to another input",
       {},
       {loopback(70, "mic", "speaker")},
       {{21, 70, kNone, -1}},
       {{0, 70, kNone, -1}},
       {1, 2}},
      {"a loopback moved by hand from fx's monitor to the microphone: fx is heard again",
       {},
       {loopback(70, "fx.monitor", "speaker")},
       {{20, 70, kNone, -1}},
       {program, {0, 70, kNone, -1}},
       {1, 2}},
      {"a call application records the microphone and plays the other side",
       {},
       {},
       {{20, kNone, 44, 404}},
       {{0, kNone, 44, 404}},
       {1, 2}},
      {"no microphone left: the default input is a monitor, and its loopback is heard",
       {},
       {loopback(70, "speaker.monitor", "headphones")},
       {{0, 70, kNone, -1}, {0, kNone, 99, 999}},
       {{3, 70, kNone, -1}},
       {2},
       "speaker.monitor"},
      {"one output looped onto the speaker and onto the headphones",
       {},
       {loopback(70, "fx.monitor", "speaker"), loopback(71, "fx.monitor", "headphones")},
       {{1, 70, kNone, -1}, {1, 71, kNone, -1}},
       {program, {0, 70, kNone, -1}, {3, 71, kNone, -1}},
       {1, 3}},
      {"a combined output into the speaker and into n, looped onto the headphones",
       {{4, 61}, {6, 54}},
       {loopback(71, "n.monitor", "headphones")},
       {{6, 71, kNone, -1}},
       {{4, kNone, 32, 302}, {0, 61, kNone, -1}, {6, 61, kNone, -1}, {3, 71, kNone, -1}},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackGraph graph = base();
    graph.sinks = {{0, 50}, {1, 51}, {2, 52}, {3, 53}};
    graph.sinks.insert(graph.sinks.end(), c.sinks.begin(), c.sinks.end());
    graph.sources[4].name = "mic";
    graph.sources.push_back({4, 4, 60, "f.monitor"});
    graph.sources.push_back({6, 6, 54, "n.monitor"});
    graph.sources.push_back({25, kNone, 72, "mono"});
    graph.sources.push_back({26, kNone, 74, "clean"});
    graph.modules = c.modules;
    graph.recordings.insert(graph.recordings.end(), c.recordings.begin(), c.recordings.end());
    graph.playbacks.insert(graph.playbacks.end(), c.playbacks.begin(), c.playbacks.end());
    graph.defaultInput = c.defaultInput;
    EXPECT_EQ(heardPlaybacks(graph), c.heard);
  }
}

}  // namespace
}  // namespace tev::audio
