#pragma once

// Which outputs' streams the person hears as they are, read from the sound server's graph of
// outputs (sinks), inputs (sources) and the streams between them. Plain data, so that the
// reading is the same for every server and can be tried on any graph.
//
// An output whose monitor is played on elsewhere (a loopback, or one program that records that
// monitor and plays a stream into another output, as an effects application does) is heard
// through what is played on: its own streams would be a second copy. An output whose monitor
// feeds an input (a remap or virtual source, such as a virtual microphone or noise
// suppression) carries microphone audio, not the other side of a call. A program that only
// records a monitor (a screen recorder, this program itself) changes nothing.
//
// A filter output (a remap, virtual, LADSPA, equaliser or echo-cancelling sink, a combined
// output, PipeWire's filter chains) takes the program's stream and plays its own processed
// stream into the real output: the same sound again. The program's stream is kept and the
// filter's re-play left out, unless every output the filter made is itself left out.
//
// Sound may pass any number of such modules, and each output is judged by where its sound
// finally goes: a filter whose re-plays all land in outputs that are left out is left out too,
// since its sound is heard further on (a loopback plays it on) or is microphone audio (a
// microphone looped into a denoiser that plays into a virtual microphone's sink).
//
// What is left is judged by the sound each stream carries, traced back through loopbacks,
// monitors, filters and remapped inputs to the programs and inputs it came from. A stream that
// carries nothing but the microphone being recorded (a person listening to themselves, directly
// or through a filter) repeats the microphone track; one that carries it mixed with other sound
// (both played into one null sink that is looped on) is replaced by the streams that carry the
// other sound there. Of streams that carry the same sound (one output looped onto two others, a
// combined output whose part is looped onward) one is kept: a program's own stream before a copy
// of it. Other inputs looped onto an output (a phone over Bluetooth) are the other side and
// stay. A loopback counts by the input it reads now, which a person may have moved since it was
// loaded.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tev::audio {

struct PlaybackGraph {
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  struct Source {
    uint32_t index = kNone;
    uint32_t monitorOf = kNone;  // the output it is the monitor of
    uint32_t ownerModule = kNone;
    std::string name = {};
  };
  // An output, with what tells which filter made it: the module that loaded it and PipeWire's
  // link group, which its filter's own streams share.
  struct Sink {
    uint32_t index = kNone;
    uint32_t ownerModule = kNone;
    std::string linkGroup = {};
  };
  // A module loaded on the server, with its argument text as loaded.
  struct Module {
    std::string name;
    std::string argument;
    uint32_t index = kNone;
  };
  // A playback stream (device = an output) or a recording stream (device = an input).
  struct Stream {
    uint32_t device = kNone;
    uint32_t ownerModule = kNone;  // the server module that made it (loopback, remap, ...)
    uint32_t client = kNone;       // the program's connection; none for a module's own stream
    int32_t pid = -1;              // the program's process, -1 when unknown
    std::string linkGroup = {};    // PipeWire's node.link-group: the nodes of one filter
  };

  std::vector<Sink> sinks;
  std::vector<Source> sources;
  std::vector<Stream> playbacks;
  std::vector<Stream> recordings;
  // What a remap or virtual source's and a loopback's arguments say they read tells it too while
  // their recording stream is not linked yet (PipeWire links it in the background).
  std::vector<Module> modules;
  // This program's own connection and process: its recordings of monitors change nothing.
  uint32_t ownClient = kNone;
  int32_t ownPid = -1;
  // The microphone this program records: the server's default input, and whatever non-monitor
  // input this program's own recordings read.
  std::string defaultInput = {};
};

// The outputs whose streams are left out of the system track.
[[nodiscard]] std::set<uint32_t> unheardOutputs(const PlaybackGraph& graph);

// The positions in `graph.playbacks` of the streams the system track holds: those on heard
// outputs that are not a filter's re-play of another stream.
[[nodiscard]] std::vector<size_t> heardPlaybacks(const PlaybackGraph& graph);

}  // namespace tev::audio
