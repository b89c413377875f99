#include "audio/mixer/loudness.h"

#include <algorithm>
#include <cmath>

#include "audio/mixer/segment_reader.h"

namespace TevAudio::Loudness {

bool addWindow(std::span<const float> window, Histogram& histogram) {
  if (window.empty()) return false;
  double sum = 0;
  for (const float sample : window) sum += static_cast<double>(sample) * sample;
  const double meanSquare = sum / static_cast<double>(window.size());
  if (!(meanSquare > 0)) return false;
  const double level = 10.0 * std::log10(meanSquare);
  if (!(level >= kGateDb)) return false;
  const double bin = std::clamp(std::floor(level + 120.0), 0.0, static_cast<double>(kBins - 1));
  histogram[static_cast<size_t>(bin)] += 1;
  return true;
}

std::optional<double> percentile(const Histogram& histogram, int64_t total, double fraction) {
  if (total < 1) return std::nullopt;
  const auto target =
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(static_cast<double>(total) * fraction)));
  int64_t running = 0;
  for (int bin = 0; bin < kBins; ++bin) {
    running += histogram[static_cast<size_t>(bin)];
    if (running >= target) return bin - 120 + 0.5;
  }
  // Only reached when total exceeds what the histogram holds.
  return kBins - 1 - 120 + 0.5;
}

double gainFor(std::optional<double> p95Db, double activeSeconds) {
  if (!p95Db || activeSeconds < kLeastActiveSeconds) return 0;
  return std::clamp(kTargetDb - *p95Db, 0.0, kMaxGainDb);
}

int64_t windowFrames(double sampleRate) {
  const double frames = std::round(sampleRate * 0.1);  // std::round rounds half away from zero
  if (!(frames >= 1)) return 1;
  return frames > kMaxWindowFrames ? kMaxWindowFrames : static_cast<int64_t>(frames);
}

Level measure(tev::media::Media& media, std::span<const SegmentRecord> records,
              const std::filesystem::path& sessionDir) {
  Histogram histogram{};
  int64_t active = 0;
  std::vector<float> window(static_cast<size_t>(kMaxWindowFrames));
  for (const SegmentRecord& record : records) {
    const auto rate = static_cast<int>(std::lround(record.sampleRate));
    auto reader = SegmentReader::open(media, sessionDir / record.file, rate);
    if (!reader) continue;
    const auto w = static_cast<size_t>(windowFrames(record.sampleRate));
    for (;;) {
      size_t count = 0;
      while (count < w) {
        const size_t n = (*reader)->read(std::span<float>(window).subspan(count, w - count));
        if (n == 0) break;
        count += n;
      }
      if (count == 0 || count * 2 < w) break;
      if (addWindow(std::span<const float>(window).first(count), histogram)) ++active;
      if (count < w) break;
    }
  }
  Level level;
  level.activeSeconds = static_cast<double>(active) * 0.1;
  level.p95Db = percentile(histogram, active, 0.95);
  level.gainDb = gainFor(level.p95Db, level.activeSeconds);
  return level;
}

}  // namespace TevAudio::Loudness
