#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/core/capture_ring.h"
#include "audio/core/drift_stretcher.h"
#include "audio/core/level_meter.h"

namespace TevAudio {

// Mixes several captures of one track (the playback streams of the other applications) into one
// line of frames at a common rate. Each input has a ring of its own, written by its capture's
// real-time callback with the host time of every block; the mixer lays every block at the frame
// its host time names on a line that starts at the mixer's anchor, adds up what lands on the
// same frame, and hands frames over once no input still owes audio for them. So an input keeps
// its audio at its capture time however late or in whatever bursts its blocks arrive, and two
// inputs playing at once are heard at once.
//
// A capture's clock moves its stamps by a hair per block to follow a device clock that runs a
// little slow or fast against the host's; the mixer stretches or squeezes that input's audio by
// as much, so a slow output device leaves no holes in the track and a fast one no doubled audio.
//
// An input that delivered nothing for `kWaitSeconds` (a paused player) and holds nothing is not
// waited for; silence is handed over only as far behind now as the inputs' audio is held, so a
// player that starts or plays again finds its first frames still open. Audio that still
// arrives for frames already handed over (stamped further back than that) is dropped and
// counted as late. The line holds ten seconds: audio stamped further ahead than that pushes out
// what lies before it.
//
// The mixer reads no clock of its own: every time it judges by is the one its caller passes.
//
// Threads: everything runs on the track writer's queue, except the rings' writes.
class InputMixer {
 public:
  // Longer than the longest burst a source is known to deliver (2 s on a large-buffer server).
  static constexpr double kWaitSeconds = 2.5;
  // Silence handed over while no input plays stays this far behind now (or as far as the
  // inputs' audio is held, when that is longer), so that a capture that is just starting finds
  // its first frames still open.
  static constexpr double kHoldSeconds = 0.1;
  // Block host times that differ from the count by at most this much continue the input's count.
  static constexpr double kToleranceSeconds = 0.002;
  static constexpr double kLineSeconds = 10.0;

  // A mix for live transcription reads the inputs beside the one for the files, as their audio
  // comes: it takes nothing from their rings (the files' mix still gets every frame), holds
  // nothing back, waits for an input that went quiet no longer than kLiveWaitSeconds, and hands
  // audio that comes for moments already handed over at the first moment still open rather than
  // dropping it. So its times are the stamps the audio had when it came: silence a capture's
  // clock places later, with hindsight, moves what comes after it, never what was handed over.
  enum class Use { files, live };
  static constexpr double kLiveWaitSeconds = 0.5;
  static constexpr double kLiveLineSeconds = 5.0;

  // Receives mixed frames in order: `count` frames whose first lies at host seconds `host`.
  using Emit = std::function<void(const float* samples, int64_t count, double host)>;

  // The newest `holdSeconds` of each input's audio are read only once more came, or once the
  // input's capture stored nothing for as long (by the times passed in), so that silence a
  // capture's clock places with hindsight before one of them (audio that went missing while its
  // server stalled) still goes where it belongs.
  // An input's audio of its first `settleSeconds` (counted from when its capture first stored
  // any) is held whole until then, and the frames before it stay open as far back as silence is
  // held: its capture's clock may still move where that audio starts, later or earlier.
  // Silence is handed over `silenceHoldSeconds` behind now while no input plays (as long as the
  // inputs' audio is held when 0).
  InputMixer(std::shared_ptr<LevelMeter> meter, double sampleRate, double anchorHost,
             double holdSeconds = 0, double settleSeconds = 0, double silenceHoldSeconds = 0,
             Use use = Use::files);

  [[nodiscard]] double sampleRate() const { return sampleRate_; }

  // A new input whose capture starts about `nowHost`; its ring is allocated here.
  [[nodiscard]] std::shared_ptr<CaptureRing> addInput(double nowHost);
  // The live mix: reads `ring`, which the files' mix made, from its newest audio on.
  void addInput(std::shared_ptr<CaptureRing> ring, double nowHost);
  // The rings of the inputs not removed.
  [[nodiscard]] std::vector<std::shared_ptr<CaptureRing>> rings() const;
  // Takes the input's last frames; it is not waited for any more.
  void removeInput(const std::shared_ptr<CaptureRing>& ring, double nowHost, const Emit& emit);

  // Reads every input and hands over the frames that no input still owes or holds audio for
  // (with no input playing, silence up to `nowHost` less the hold). With `everything`, hands
  // over all that the inputs gave (the end of the source).
  // Without `hold`, the inputs' newest audio is read too.
  void mix(double nowHost, bool everything, const Emit& emit, bool hold = true);

  // Frames the rings refused (their writer fell behind), and frames that came for moments
  // already handed over (their capture was no longer waited for), each since the last call.
  [[nodiscard]] int64_t takeDropped();
  [[nodiscard]] int64_t takeLate();

 private:
  struct Input {
    std::shared_ptr<CaptureRing> ring;
    // Line frame the input's next sample belongs at by its stamps, and where the stretcher's
    // next output goes; they differ by what the stamps moved that is not yet stretched.
    std::optional<int64_t> next;
    int64_t out = 0;
    double sinceHost = 0;             // when it was added or its capture last stored audio
    int64_t written = 0;              // the frames its capture had stored then
    int64_t readTo = 0;               // the ring's frames read so far
    std::optional<double> firstHost;  // when its capture first stored audio
    bool removed = false;
    std::unique_ptr<DriftStretcher> stretcher;
    int64_t owedStretch = 0;  // frames the stamps moved that the stretcher has not taken yet
  };

  [[nodiscard]] int64_t frameAt(double host) const;
  // Notes whether the input's capture stored audio since the last look.
  void notice(Input& input, double nowHost);
  // With `everything`, takes also what is held back.
  void collect(Input& input, double nowHost, bool everything, const Emit& emit);
  void place(const float* samples, int64_t count, int64_t frame, const Emit& emit);
  // Places the input's next `count` samples, stretched as its stamps asked.
  void feed(Input& input, const float* samples, int64_t count, const Emit& emit);
  // Places what the input's stretcher still holds; what it did not stretch yet stays owed.
  void settle(Input& input, const Emit& emit);
  void emitUntil(int64_t frame, const Emit& emit);
  // The first line frame the input may still fill (with audio it gave or holds); none when it
  // is not waited for.
  [[nodiscard]] std::optional<int64_t> owedFrom(Input& input, double nowHost);

  const std::shared_ptr<LevelMeter> meter_;
  const Use use_;
  const double sampleRate_;
  const double anchorHost_;
  const double holdSeconds_;
  const double settleSeconds_;
  const int64_t holdFrames_;
  const int64_t silenceHoldFrames_;  // how far behind now silence is handed over
  const double waitSeconds_;         // how long an input that went quiet is waited for
  const int64_t lineFrames_;
  std::vector<float> line_;  // frame f lives at f % lineFrames_
  int64_t emitted_ = 0;      // line frames handed over so far
  int64_t furthest_ = 0;     // the line frame after the last one any input placed
  std::vector<Input> inputs_;
  std::vector<float> readBuffer_;
  std::vector<CaptureRing::Mark> marks_;
  int64_t dropped_ = 0;
  int64_t late_ = 0;
  int nextMeterSlot_ = 0;
};

}  // namespace TevAudio
