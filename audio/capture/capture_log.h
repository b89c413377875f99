#pragma once

#include <cstdint>
#include <string_view>

#include "platform/audio/audio.h"

namespace TevAudio {

// Logs what one capture stream did from `startedNanos` (host time) until now: the audio it
// delivered against the time that passed, and every odd event its counters hold (holes, audio
// that went missing and was placed as silence, restarts of its line of time, slewing).
// The capture's owner calls it once the stream stopped, off the real-time thread.
void logCaptureStats(std::string_view capture, const tev::audio::CaptureStats& stats,
                     double sampleRate, uint64_t startedNanos);

}  // namespace TevAudio
