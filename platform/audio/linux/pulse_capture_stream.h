#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio.h"

namespace tev::audio {

class PulseLoop;
class ListenerThread;

// A record stream on `sourceName` (a microphone, or an output's monitor) on the capture
// connection `loop`, delivering `format` (Float32, interleaved) stamped by its sample clock;
// with `playback`, only what that one playback stream of the monitored output plays. Its
// configuration changes are reported on `listeners`. Both must outlive the stream.
[[nodiscard]] std::unique_ptr<CaptureStream> makePulseCaptureStream(
    PulseLoop& loop, ListenerThread& listeners, DeviceId device, std::string sourceName,
    StreamFormat format, std::optional<uint32_t> playback = std::nullopt);

}  // namespace tev::audio
