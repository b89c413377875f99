#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/core/capture_ring.h"
#include "audio/core/drift_stretcher.h"
#include "audio/core/event_queue.h"
#include "audio/core/input_mixer.h"
#include "audio/core/level_meter.h"
#include "audio/core/live_audio_sink.h"
#include "audio/core/segment_manifest.h"
#include "audio/core/serial_queue.h"
#include "audio/core/tev_error.h"
#include "audio/core/timeline.h"
#include "platform/media/media.h"

namespace TevAudio {

enum class TrackKind { mic, system };
// "mic" or "system": the track directory, the "track" of events and manifest lines, the
// segment file prefix and the writer queue's label suffix.
[[nodiscard]] std::string_view trackName(TrackKind track);

enum class SilenceDetection { off, on };
enum class DrainTimer { running, off };

// The segment writer of one track. Its capture's real-time callback writes into the ring that
// `attach` returns; every 100 ms the writer drains the ring on its own queue, lays the samples on
// the host-time line (short gaps become silence, long ones restart the timeline), resamples
// other rates to 48 kHz and writes 30-second AAC segments "<track>/NNNNNN.m4a". A closed segment
// is read back, made durable with its directory, and only then gets its manifest line and a
// "segment" event.
//
// The files are written `kHoldBackSeconds` behind the capture: a capture's clock finds audio
// that went missing only once the deliveries after it confirm it, up to a few windows later, and
// places its silence in the ring where it went missing, which the writer has not taken yet. Live
// transcription does not wait for that: it is fed from the ring's newest audio at every drain,
// and a mixed source's from a mix of its inputs' newest audio, made for it alone. The times live
// transcription gets are the stamps the audio had then: when the clock later places silence
// before audio it already had, its transcript keeps those times (the files' do move), and the
// audio after the silence comes at its new stamps. Until the clock judges a stall, a block that
// comes later after its stamps than the capture's usual lag, by more than jitter, as the fresh
// audio after a stall that lost some does, is timed that much later: about when it was heard.
//
// Threads: `attach`, `detach`, `close` and `drainNow` run synchronously on the writer's queue
// (directly when already on it) and may be called from any other thread; `setLiveSink` must be
// called on the queue (see `queue()`). All other state lives on the queue.
class TrackRecorder : public std::enable_shared_from_this<TrackRecorder> {
 public:
  static constexpr double kSegmentRate = 48'000;
  static constexpr int kSegmentBitRate = 64'000;
  static constexpr int64_t kDrainCapacity = 96'000;
  static constexpr int64_t kPieceFrames = 8'192;
  // A capture's clock decides where each delivery goes half a second before this runs out, from
  // the deliveries before and after it: lateness of up to three seconds that passes within it
  // places nothing. The ring holds ten seconds.
  static constexpr double kHoldBackSeconds = 4.0;
  // A mixed track's inputs are streams of other applications, judged as the microphone is: a
  // stream that stood still while its server stalled (as long as a query waits for it, or
  // longer) shows only once its backlog has come whether that was all it had or audio went
  // missing. The mixer holds each input's newest audio as long; live transcription does not
  // wait for it.
  static constexpr double kMixHoldSeconds = kHoldBackSeconds;
  // The live mix hands silence over this far behind now while no input plays.
  static constexpr double kLiveSilenceHoldSeconds = 0.25;
  // While no input plays, silence is handed over this far behind now: a player that starts
  // finds its first moments open, and a short recording of silence still has its track.
  static constexpr double kMixSilenceHoldSeconds = 0.75;
  // A new stream's capture clock settles where its audio starts over its first second (a stale
  // first latency figure moves the start later): the mixer holds a stream's first audio until
  // then, so the move lands before any of it is placed.
  static constexpr double kMixSettleSeconds = 1.25;

  struct Settings {
    TrackKind track = TrackKind::mic;
    std::filesystem::path sessionDir;
    std::shared_ptr<ManifestWriter> manifest;
    std::shared_ptr<SharedTimeline> timeline;
    EventQueue* events = nullptr;  // the module's queue when null
    std::shared_ptr<LevelMeter> meter;
    double segmentSeconds = 30.0;
    SilenceDetection silence = SilenceDetection::off;
    std::shared_ptr<tev::media::Media> media;  // the module's default when null
    DrainTimer timer = DrainTimer::running;
  };

  // Makes the track directory (mode 0700) and starts the queue and its drain timer.
  [[nodiscard]] static TevResult<std::shared_ptr<TrackRecorder>> create(Settings settings);
  ~TrackRecorder();
  TrackRecorder(const TrackRecorder&) = delete;
  TrackRecorder& operator=(const TrackRecorder&) = delete;

  // Finishes any attached source and starts a new ring for a source at `sampleRate`. When the
  // rate cannot be converted the ring is returned already refusing samples.
  std::shared_ptr<CaptureRing> attach(double sampleRate);
  // Finishes any attached source and starts a mixed one at `sampleRate`: captures join it with
  // addInput and leave with removeInput, and their audio is summed at its capture times. It
  // has no inputs at first, and its line runs from now: what no input plays is silence.
  void attachMixed(double sampleRate);
  // A ring for one more capture of the mixed source; null without a mixed source.
  [[nodiscard]] std::shared_ptr<CaptureRing> addInput();
  // The capture that wrote `ring` ended: its last samples are mixed and it is not waited for.
  void removeInput(const std::shared_ptr<CaptureRing>& ring);
  // Finishes the attached source: its last samples are written and the open segment closed,
  // made durable and entered in the manifest before this returns.
  void detach();
  // As detach, then stops the drain timer. Used at stop and when a start fails.
  void close();
  // Runs one drain pass now, writing all that was captured, or as the timer does every 100 ms,
  // holding the newest kHoldBackSeconds back.
  enum class Hold { back, nothing };
  void drainNow(Hold hold = Hold::nothing);

  void setLiveSink(std::shared_ptr<LiveAudioSink> sink);
  [[nodiscard]] SerialQueue& queue() { return *queue_; }
  [[nodiscard]] TrackKind track() const { return track_; }

 private:
  struct OpenSegment {
    int64_t index = 0;
    std::string relativePath;
    std::filesystem::path url;
    double offsetSeconds = 0;
    std::unique_ptr<tev::media::AacWriter> file;
    int64_t frames = 0;
    bool failed = false;
  };

  explicit TrackRecorder(Settings settings);

  void attachSource(double sampleRate, bool mixed);
  void mixInputs(bool everything, bool hold = true);
  // Hands live transcription the mixed source's newest audio (with `everything`, all of it).
  void mixLive(bool everything);
  void startLiveMix();
  void reportDropped(int64_t frames);
  // Adds `frames` of the mixer's late audio; reports them once the late audio stops (or the
  // source `ended`).
  void reportLate(int64_t frames, bool ended);
  void finish();
  void drain(Hold hold = Hold::back);
  void processMarked(int64_t count, int64_t firstFrame, double sampleRate);
  // Hands live transcription the ring's audio it has not had, at its stamps.
  void feedLive();
  void feedLiveRun(const float* samples, int64_t count, double sampleRate);
  // How much later than its stamp live transcription hears the block of `mark`, which came
  // `lag` seconds after its stamped end (`lateAfter`: the least of that to the newest block).
  double liveShift(const CaptureRing::Mark& mark, double lag, double lateAfter);
  // Forwards the part of a run that lies in the recording, its first frame at `host`.
  void feedLiveAt(const float* samples, int64_t count, double sampleRate, double host);
  // Where marks come from: a capture's sample clock, which follows the source's own pace, or a
  // mixed source's line, which is the host's.
  enum class Marks { sourcePace, hostLine };
  void alignToHost(double host, double sampleRate, Marks marks);
  void process(const float* samples, int64_t count, bool captured, double sampleRate);
  void processRecorded(const float* samples, int64_t count, bool captured, double sampleRate);
  void forwardToLiveSink(const float* samples, int64_t count, double sampleRate, double host);
  void convertAndWrite(const float* samples, int64_t count, bool endOfStream);
  void stretchAndWrite(const float* samples, int64_t count);
  void writeOutput(const float* samples, int64_t count);
  void openSegment();
  void writeFrames(OpenSegment& segment, const float* samples, int64_t count);
  void closeSegment();
  // Writes what the converter and the stretcher hold: the source's audio ends here.
  void flushOutput();
  void reportWriteError(std::string message);
  void emitTrackEvent(std::string_view type, std::string_view code, std::string message);

  const TrackKind track_;
  const std::filesystem::path sessionDir_;
  const std::filesystem::path trackDir_;
  const int64_t segmentFrames_;
  const std::shared_ptr<ManifestWriter> manifest_;
  const std::shared_ptr<SharedTimeline> timeline_;
  EventQueue& events_;
  const std::shared_ptr<LevelMeter> meter_;
  const SilenceDetection silence_;
  const std::shared_ptr<tev::media::Media> media_;
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<RepeatingTimer> timer_;

  std::shared_ptr<CaptureRing> ring_;
  std::unique_ptr<InputMixer> mixer_;      // instead of ring_ for a mixed source
  std::unique_ptr<InputMixer> liveMixer_;  // the same inputs, as they come, while a sink is set
  int64_t nextIndex_ = 1;
  std::optional<OpenSegment> segment_;
  std::unique_ptr<tev::media::Resampler> converter_;
  std::vector<float> convOut_;
  std::optional<double> nextSourceHost_;
  double nextOutputHost_ = 0;
  std::vector<float> drainBuffer_;
  std::vector<float> zeros_;
  std::vector<CaptureRing::Mark> marks_;
  // Live transcription's own read of the ring: the next frame it gets, and that frame's host
  // seconds.
  std::vector<float> liveBuffer_;
  std::vector<CaptureRing::Mark> liveMarks_;
  int64_t liveNext_ = 0;
  std::optional<double> liveHost_;
  std::vector<double> liveLate_;     // per mark of a live read
  std::optional<double> liveLevel_;  // the usual lag of the blocks after their stamped end
  double liveLevelAt_ = 0;
  int64_t framesSinceMark_ = 0;  // source frames since a mark last moved the stamps
  // How far the source's stamps run ahead of (behind, when negative) the audio written, in
  // seconds, not yet handed to the stretcher.
  double stretchDebt_ = 0;
  DriftStretcher stretcher_;
  double silentSeconds_ = 0;
  bool silenceHintSent_ = false;
  bool overflowReported_ = false;
  bool lateReported_ = false;  // the mixer's late audio was reported for the current source
  int64_t lateFrames_ = 0;     // late audio not reported yet
  bool writeErrorReported_ = false;
  std::shared_ptr<LiveAudioSink> liveSink_;
};

}  // namespace TevAudio
