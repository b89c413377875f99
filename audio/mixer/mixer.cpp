#include "audio/mixer/mixer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>

#include "audio/core/segment_manifest.h"
#include "audio/core/tev_error.h"
#include "audio/mixer/chunk_writer.h"
#include "audio/mixer/loudness.h"
#include "audio/mixer/track_stream.h"

namespace TevAudio {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockFrames = 16000;
constexpr float kCommonGain = 0.7079458f;  // -3 dB on every track
constexpr float kKnee = 0.6f;
constexpr float kRange = 0.25f;
constexpr float kSlope = 4.0f;

bool isStaleOutput(const std::string& name) {
  const auto endsWith = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return (name.rfind("chunk_", 0) == 0 && endsWith(".m4a")) || endsWith(".partial");
}

void removeStaleOutput(const fs::path& outDir) {
  std::error_code error;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(outDir, error), end; !error && it != end; it.increment(error)) {
    if (isStaleOutput(it->path().filename().string())) stale.push_back(it->path());
  }
  for (const fs::path& path : stale) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

enum class ManifestState { Missing, Unreadable, Read };

ManifestState readWhole(const fs::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ManifestState::Missing : ManifestState::Unreadable;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ManifestState::Unreadable;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ManifestState::Read;
}

std::string chunkName(int64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "chunk_%03ld.m4a", static_cast<long>(number));
  return name;
}

}  // namespace

float softLimit(float sum) {
  const float magnitude = std::fabs(sum);
  if (!(magnitude > kKnee)) return sum;
  const float bent = kKnee + kRange * std::tanh((magnitude - kKnee) * kSlope);
  // In Float32 tanh reaches exactly 1 for sums above about 4.9, which would put the sample on
  // the ceiling itself; keep it just below, as the curve promises.
  static const float kBelowCeiling = std::nextafter(kKnee + kRange, 0.0f);
  return std::copysign(std::min(bent, kBelowCeiling), sum);
}

int64_t chunkFrames(int32_t maxChunkSeconds) {
  return maxChunkSeconds >= 1 ? static_cast<int64_t>(maxChunkSeconds) * 16000 : 0;
}

TevMixResult TevAudioMixer::mix(tev::media::Media& media, const fs::path& sessionDir,
                                const fs::path& outDir, int32_t maxChunkSeconds) {
  TevMixResult result;
  try {
    return mixSession(media, sessionDir, outDir, maxChunkSeconds, result);
  } catch (...) {
    // An escaped exception (memory, a thread) ends the mix like a failed encode: the chunks of
    // this run go with it (the open one's writer has discarded its partial file on the way
    // out), so the mix can run again from the unchanged session.
    try {
      if (!outDir.empty()) removeStaleOutput(outDir);
    } catch (...) {
    }
    result.code = -4;
    return result;
  }
}

TevMixResult TevAudioMixer::mixSession(tev::media::Media& media, const fs::path& sessionDir,
                                       const fs::path& outDir, int32_t maxChunkSeconds,
                                       TevMixResult& result) {
  if (sessionDir.empty() || outDir.empty()) return {-2, {}};
  std::error_code error;
  if (!fs::is_directory(sessionDir, error)) return {-2, {}};

  std::string manifest;
  switch (readWhole(sessionDir / "segments.jsonl", manifest)) {
    case ManifestState::Missing:
      return {-1, {}};
    case ManifestState::Unreadable:
      return {-3, {}};
    case ManifestState::Read:
      break;
  }
  std::vector<SegmentRecord> records = readSegmentManifest(manifest);
  if (records.empty()) return {-1, {}};

  if (!ensureDirectory(outDir, EnforceMode::off) || !isDirectory(outDir)) return {-2, {}};
  removeStaleOutput(outDir);

  // Tracks in byte order of their names: "mic" before "system".
  std::map<std::string, std::vector<SegmentRecord>> byTrack;
  for (SegmentRecord& record : records) byTrack[record.track].push_back(std::move(record));
  std::vector<TrackStream> streams;
  std::vector<float> gains;
  streams.reserve(byTrack.size());
  for (auto& [name, trackRecords] : byTrack) {
    const Loudness::Level level = Loudness::measure(media, trackRecords, sessionDir);
    result.levels.push_back({name, level.p95Db, level.activeSeconds, level.gainDb});
    gains.push_back(static_cast<float>(std::pow(10.0, level.gainDb / 20.0)) * kCommonGain);
    streams.emplace_back(media, std::move(trackRecords), sessionDir);
  }

  const int64_t chunkLength = chunkFrames(maxChunkSeconds);
  std::vector<std::vector<float>> blocks(streams.size(), std::vector<float>(kBlockFrames));
  std::vector<size_t> counts(streams.size());
  std::vector<float> mixed(kBlockFrames);
  std::unique_ptr<ChunkWriter> chunk;
  int64_t chunks = 0;
  const auto failed = [&] {
    if (chunk) chunk->discard();
    chunk.reset();
    removeStaleOutput(outDir);
    result.code = -4;
    return result;
  };

  for (;;) {
    size_t frames = 0;
    for (size_t t = 0; t < streams.size(); ++t) {
      counts[t] = streams[t].read(blocks[t]);
      frames = std::max(frames, counts[t]);
    }
    if (frames == 0) break;
    for (size_t i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (size_t t = 0; t < streams.size(); ++t) {
        if (counts[t] > i) sum += blocks[t][i] * gains[t];
      }
      mixed[i] = softLimit(sum);
    }
    std::span<const float> pending(mixed.data(), frames);
    while (!pending.empty()) {
      if (!chunk) {
        auto created = ChunkWriter::create(media, outDir / chunkName(chunks));
        if (!created) return failed();
        chunk = std::move(*created);
      }
      size_t take = pending.size();
      if (chunkLength > 0) {
        take = static_cast<size_t>(
            std::min<int64_t>(chunkLength - chunk->frames(), static_cast<int64_t>(take)));
      }
      if (!chunk->write(pending.first(take))) return failed();
      pending = pending.subspan(take);
      if (chunkLength > 0 && chunk->frames() >= chunkLength) {
        if (!chunk->finish()) return failed();
        chunk.reset();
        ++chunks;
      }
    }
  }
  if (chunk) {
    if (!chunk->finish()) return failed();
    chunk.reset();
    ++chunks;
  }

  if (chunks > 0) {
    result.code = static_cast<int32_t>(std::min<int64_t>(chunks, INT32_MAX));
    return result;
  }
  const bool anyOpened = std::any_of(streams.begin(), streams.end(),
                                     [](const TrackStream& s) { return s.opened() > 0; });
  result.code = anyOpened ? -1 : -3;
  return result;
}

}  // namespace TevAudio
