#pragma once

#include <cstdint>
#include <vector>

namespace TevAudio {

// A capture's sample clock moves its stamps by at most this share of the audio between them, to
// follow a device clock that runs slow or fast: what writes or mixes the audio stretches or
// squeezes it by as much.
inline constexpr double kMaxStampSlew = 0.005;
// Stamps this far or more off the audio written are made up by stretching.
inline constexpr double kStretchSeconds = 0.001;

// Stretches or squeezes a stream of samples by a few frames at a time, so smoothly that no one
// hears it: asked for n frames more (or fewer), it spreads them over the next n / rate output
// frames, reading the input at a pace off by `rate` at most and interpolating between samples
// (Catmull-Rom). Between such stretches every input sample comes out as it went in.
//
// A source whose clock runs a little slow or fast against the host's delivers fewer or more
// frames than the time that passes; its capture stamps say so, and this is how the track's file
// keeps to those stamps instead of drifting from them for the length of a segment.
//
// While a stretch is being made it holds the last two samples back until the next call or the
// flush; otherwise every sample comes out at once. Not thread-safe; allocates only when made.
class DriftStretcher {
 public:
  // Most frames taken in by one process() call.
  static constexpr int64_t kMaxInput = 8'192;

  explicit DriftStretcher(double rate);

  // Adds `frames` frames (removes them when negative) over the coming output.
  void stretch(int64_t frames);
  // Whether a stretch asked for is still being made.
  [[nodiscard]] bool stretching() const { return remaining_ > 0 || pending_ != 0; }

  // Takes `count` (at most kMaxInput) samples; answers the samples that are ready, valid until
  // the next call.
  [[nodiscard]] const std::vector<float>& process(const float* samples, int64_t count);
  // The samples still held, at the end of the stream; answers them as process() does, and the
  // frames of a stretch that were not made (the track's time line takes them instead).
  [[nodiscard]] const std::vector<float>& flush(int64_t& unmade);

 private:
  // Writes every output whose samples are here; at the `end` of the stream, the last ones too.
  void emit(bool end);
  [[nodiscard]] float at(int64_t index) const;
  void startStretch();

  const double rate_;
  // Input samples from `first_` on: the three before the next output's position and what came.
  std::vector<float> input_;
  int64_t first_ = 0;    // absolute index of input_[0]
  int64_t arrived_ = 0;  // input samples taken in so far
  // The next output's position in the input, and how far each output moves it.
  int64_t whole_ = 0;
  double fraction_ = 0;
  double step_ = 1;
  int64_t remaining_ = 0;  // outputs left of the stretch being made
  int64_t pending_ = 0;    // frames asked for that no stretch has taken up yet
  int64_t making_ = 0;     // frames the stretch being made adds
  int64_t distance_ = 0;   // outputs it is spread over
  std::vector<float> out_;
};

}  // namespace TevAudio
