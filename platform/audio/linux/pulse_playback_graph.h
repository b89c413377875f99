#pragma once

// Reading which programs' playback streams the person hears from the sound server's graph.
#include <optional>
#include <vector>

#include "platform/audio/audio.h"

namespace tev::audio {

class PulseLoop;

// The playback streams of every output but those left out as a second copy or as microphone
// audio (see playback_graph.h). Nothing when the server did not answer in time, or a list ended
// in an error: a partial graph would let a copy in.
[[nodiscard]] std::optional<std::vector<PlaybackStream>> heardPlaybackStreams(PulseLoop& loop);

}  // namespace tev::audio
