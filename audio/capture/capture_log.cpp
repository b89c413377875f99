#include "audio/capture/capture_log.h"

#include <spdlog/spdlog.h>

namespace TevAudio {

void logCaptureStats(std::string_view capture, const tev::audio::CaptureStats& stats,
                     double sampleRate, uint64_t startedNanos) {
  if (!(sampleRate > 0)) return;
  const uint64_t now = tev::audio::hostNowNanos();
  const double wall = now > startedNanos ? static_cast<double>(now - startedNanos) / 1e9 : 0;
  const auto seconds = [&](int64_t frames) { return static_cast<double>(frames) / sampleRate; };
  const bool odd =
      stats.holeFrames > 0 || stats.lostFrames > 0 || stats.reanchors > 0 || stats.slewNanos != 0;
  spdlog::log(odd ? spdlog::level::warn : spdlog::level::info,
              "{}: {:.3f} s of audio in {:.3f} s; silence for {:.3f} s the server marked missing "
              "and {:.3f} s that went missing unmarked ({:.3f} s of it placed after audio that "
              "came later); {} restarts of its time line, slewed {:.1f} ms",
              capture, seconds(stats.framesDelivered), wall, seconds(stats.holeFrames),
              seconds(stats.lostFrames), seconds(stats.lateFrames), stats.reanchors,
              static_cast<double>(stats.slewNanos) / 1e6);
}

}  // namespace TevAudio
