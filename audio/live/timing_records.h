#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace TevAudio {

// Follows the level of fed audio and says whether the latest stretch was quiet: the envelope
// jumps up to any louder level and falls `releaseDbPerSecond` per second of audio; a level more
// than `marginDb` under it, or under -90 dB, is quiet.
struct QuietTracker {
  double levelDb = -120;
  double quietSeconds = 0;
  bool lastWasQuiet = true;
  double marginDb = 15;
  double releaseDbPerSecond = 3;

  void update(double level, double seconds);
};

// The local-time intervals (seconds of audio fed to an engine) in which the track was sounding,
// so that a result's start can move forward to the first instant with sound.
class ActivityMap {
 public:
  struct Interval {
    double start = 0;
    double end = 0;
    bool operator==(const Interval&) const = default;
  };

  void record(bool active, double start, double seconds);
  [[nodiscard]] std::optional<double> firstActive(double from, double to) const;
  // Forgets intervals that end before `before`.
  void prune(double before);
  [[nodiscard]] const std::vector<Interval>& intervals() const { return intervals_; }

 private:
  std::vector<Interval> intervals_;
};

// Maps an engine's local time to the recording timeline. Frozen pieces are the zeros fed at a
// discontinuity: they have no place on the timeline and map to the instant the audio stopped.
class FeedTimeline {
 public:
  struct Piece {
    double localStart = 0;
    double timelineStart = 0;
    double duration = 0;
    bool frozen = false;
    bool operator==(const Piece&) const = default;
  };

  void append(double seconds, double timelineStart);
  void appendGap(double seconds);
  [[nodiscard]] double map(double local) const;
  // Forgets pieces lying wholly more than `keep` seconds before `localEnd`, keeping one older
  // piece so that local times just before the window still map to a sensible instant.
  void prune(double keep);
  [[nodiscard]] const std::vector<Piece>& pieces() const { return pieces_; }
  [[nodiscard]] double localEnd() const { return localEnd_; }

 private:
  std::vector<Piece> pieces_;
  double localEnd_ = 0;
};

}  // namespace TevAudio
