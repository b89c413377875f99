#pragma once

// The mixer's view of the session manifest.
// TODO: goes when the module's own manifest reader lands; the mixer then uses its
// SegmentRecord and reader, which follow the same rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TevAudio {

struct SegmentRecord {
  std::string track;
  int64_t index = 0;
  std::string file;
  int64_t offsetMs = 0;
  int64_t durationMs = 0;
  double sampleRate = 0;
  int64_t frames = 0;
};

// Valid records of a manifest's whole text, in order of first appearance of each track and
// index; a later line with the same track and index replaces the earlier one in its place.
[[nodiscard]] std::vector<SegmentRecord> parseManifest(std::string_view text);

}  // namespace TevAudio
