#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TevAudio {

// User-perceived characters (extended grapheme clusters) of UTF-8 text.
[[nodiscard]] int64_t graphemeCount(std::string_view text);

// Cuts a final text into pieces of at most `maxChars` characters at spaces (U+0020 only); a
// word longer than `maxChars` is cut inside.
[[nodiscard]] std::vector<std::string> splitToMaxChars(std::string_view text, int64_t maxChars);

// One update of one numbered transcript segment. `run` tells the live transcription start that
// produced it: segment numbers begin at 1 for every start, and late finals of a stopped run may
// arrive after the next one began.
struct TranscriptEvent {
  std::string track;
  int64_t segment = 0;
  std::string text;
  bool isFinal = false;
  int64_t startMs = 0;
  int64_t endMs = 0;
  int64_t run = 0;
  bool operator==(const TranscriptEvent&) const = default;

  // Compact JSON, keys sorted, slashes unescaped, "ts" the wall clock; the module's fixed
  // error text when it cannot be encoded (text that is not UTF-8).
  [[nodiscard]] std::string json() const;
  // The coalescing key under which the event waits in the event queue.
  [[nodiscard]] std::string coalescingKey() const;
};

// Turns one track's engine results (partials and finals sharing a key per utterance) into
// numbered segments. Owned by one live track; used on its queue only.
class TranscriptAssembler {
 public:
  TranscriptAssembler(std::string track, int64_t maxChars, int64_t run = 0);

  // `start` and `end` are recording-timeline seconds.
  [[nodiscard]] std::vector<TranscriptEvent> accept(int64_t key, std::string_view text,
                                                    bool isFinal, double start, double end);
  [[nodiscard]] int64_t nextSegment() const { return nextSegment_; }
  [[nodiscard]] const std::map<int64_t, int64_t>& openSegments() const { return open_; }

 private:
  int64_t segment(int64_t key);

  std::string track_;
  int64_t maxChars_;
  int64_t run_;
  int64_t nextSegment_ = 1;
  std::map<int64_t, int64_t> open_;
};

}  // namespace TevAudio
