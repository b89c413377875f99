#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "audio/core/event_queue.h"
#include "audio/core/live_audio_sink.h"
#include "audio/core/serial_queue.h"
#include "audio/live/live_backend.h"
#include "audio/live/timing_records.h"
#include "audio/live/transcript_assembler.h"
#include "platform/media/media.h"

namespace TevAudio {

// Level of a buffer in dB relative to full scale; -200 for an empty or all-zero one.
[[nodiscard]] double bufferLevelDb(const LiveAudioBuffer& buffer);

// Carries the audio of one recorded track to one speech engine: converts each block the track
// writer hands over to 16 kHz mono on the writer's queue, keeps up to `maxPendingSeconds` of it
// until an engine is attached, notes how the engine's clock maps to the recording timeline and
// where the track sounded, and queues the engine's results as transcript events. Everything but
// the writer-side calls runs on the track's own queue.
class LiveTrack final : public LiveAudioSink, public std::enable_shared_from_this<LiveTrack> {
 public:
  static constexpr double kTargetRate = 16000;
  static constexpr int64_t kMaxChars = 800;

  struct Settings {
    std::string track;  // "mic" or "system"
    int64_t run = 0;    // the live transcription start this track belongs to
    EventQueue* events = nullptr;
    double maxPendingSeconds = 30;
    std::shared_ptr<tev::media::Media> media;  // the resampler's source
  };

  [[nodiscard]] static std::shared_ptr<LiveTrack> create(Settings settings);
  ~LiveTrack() override;

  // Controller: called for every engine error. Set before the track becomes a sink.
  std::function<void(const std::string&)> onError;

  // LiveAudioSink.
  SerialQueue& queue() override { return *queue_; }
  SilenceGate& silenceGate() override { return gate_; }
  std::shared_ptr<const LiveAudioBuffer> convert(const float* samples, int64_t count,
                                                 double sampleRate) override;
  void append(std::shared_ptr<const LiveAudioBuffer> buffer, double recordingTime) override;
  void markDiscontinuity() override;

  // Any thread: wires the engine's results and errors to this track and attaches it.
  static void connectBackend(const std::shared_ptr<LiveBackend>& backend,
                             const std::shared_ptr<LiveTrack>& track);
  // Track queue: no more audio; the engine flushes its last results, then completion runs on
  // the track's queue.
  void finish(double timeout, std::function<void()> completion);

  [[nodiscard]] const std::string& track() const { return track_; }
  [[nodiscard]] int64_t run() const { return run_; }

 private:
  struct Pending {
    std::shared_ptr<const LiveAudioBuffer> buffer;
    double timelineSeconds = 0;
    bool gap = false;
  };

  explicit LiveTrack(Settings settings);
  void process(std::shared_ptr<const LiveAudioBuffer> buffer, bool gap, double timelineSeconds);
  void attach(std::shared_ptr<LiveBackend> backend);
  void feed(const std::shared_ptr<const LiveAudioBuffer>& buffer, bool gap, double timelineSeconds);
  void emitResults(const LiveResult& result);

  const std::string track_;
  const int64_t run_;
  EventQueue* const events_;
  const int64_t maxPendingFrames_;
  std::shared_ptr<tev::media::Media> media_;
  std::unique_ptr<SerialQueue> queue_;

  // Writer queue.
  std::unique_ptr<tev::media::Resampler> converter_;
  double converterRate_ = 0;
  SilenceGate gate_;

  // Track queue.
  std::shared_ptr<LiveBackend> backend_;
  std::deque<Pending> pending_;
  int64_t pendingFrames_ = 0;
  FeedTimeline feed_;
  ActivityMap activity_;
  QuietTracker levels_;
  TranscriptAssembler assembler_;
  bool finished_ = false;
};

}  // namespace TevAudio
