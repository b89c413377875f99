#include "audio/mixer/mix_manifest.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace TevAudio {
namespace {

bool safeRelativeFile(const std::string& file) {
  if (file.empty() || file.front() == '/') return false;
  size_t start = 0;
  while (start <= file.size()) {
    const size_t end = std::min(file.find('/', start), file.size());
    if (file.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool decode(std::string_view line, SegmentRecord& record) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  const auto text = [&](const char* key, std::string& out) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  const auto integer = [&](const char* key, int64_t& out) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX) return false;
    out = it->get<int64_t>();
    return true;
  };
  const auto rate = json.find("sample_rate");
  if (rate == json.end() || !rate->is_number()) return false;
  record.sampleRate = rate->get<double>();
  return text("track", record.track) && integer("index", record.index) &&
         text("file", record.file) && integer("offset_ms", record.offsetMs) &&
         integer("duration_ms", record.durationMs) && integer("frames", record.frames);
}

}  // namespace

std::vector<SegmentRecord> parseManifest(std::string_view text) {
  std::vector<SegmentRecord> records;
  std::map<std::pair<std::string, int64_t>, size_t> places;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    SegmentRecord record;
    if (line.empty() || !decode(line, record)) continue;
    if (record.track.empty() || record.index < 1 || !(record.sampleRate >= 1000) ||
        !(record.sampleRate <= 768000) || record.frames < 0 || !safeRelativeFile(record.file)) {
      continue;
    }
    const auto key = std::make_pair(record.track, record.index);
    const auto [place, inserted] = places.emplace(key, records.size());
    if (inserted) {
      records.push_back(std::move(record));
    } else {
      records[place->second] = std::move(record);
    }
  }
  return records;
}

}  // namespace TevAudio
