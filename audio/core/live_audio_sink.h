#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/core/serial_queue.h"

namespace TevAudio {

// How much silence a track writer passes on to live transcription: runs of exact zeros are
// forwarded until `silentRun` (seconds of consecutive all-zero input) reaches
// `maxSilenceSeconds`, then withheld until a run with sound arrives. Read and written only on
// the track writer's queue once the live track exists.
struct SilenceGate {
  double maxSilenceSeconds = 1.0;
  double silentRun = 0;
};

// Audio converted for live transcription (16 kHz mono Float32).
using LiveAudioBuffer = std::vector<float>;

// Where a track writer hands every drained run of samples while live transcription runs. The
// writer calls `convert`, `silenceGate` and `markDiscontinuity` on its own queue, and submits
// `append` to the sink's own queue without waiting, so a slow engine never holds the writer.
class LiveAudioSink {
 public:
  virtual ~LiveAudioSink() = default;

  // The sink's serial queue.
  virtual SerialQueue& queue() = 0;
  // Writer queue only.
  virtual SilenceGate& silenceGate() = 0;
  // Writer queue: converts a run of mono samples at `sampleRate`; null when nothing results.
  virtual std::shared_ptr<const LiveAudioBuffer> convert(const float* samples, int64_t count,
                                                         double sampleRate) = 0;
  // Sink queue: `recordingTime` is the recording-timeline second of the run's first sample.
  virtual void append(std::shared_ptr<const LiveAudioBuffer> buffer, double recordingTime) = 0;
  // Writer queue: the audio that follows does not continue what came before (pause, restart,
  // stop, a new source).
  virtual void markDiscontinuity() = 0;
};

}  // namespace TevAudio
