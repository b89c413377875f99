#include "audio/core/segment_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace TevAudio {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += ch;  // "/", DEL and UTF-8 bytes of non-ASCII scalars unchanged
        }
    }
  }
  out += '"';
}

// Integer members must be JSON integers that fit 64 signed bits; a number with a fraction
// does not decode.
bool readInteger(const nlohmann::json& object, const char* key, int64_t& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return false;
  }
  if (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  out = found->get<int64_t>();
  return true;
}

bool readString(const nlohmann::json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return false;
  }
  out = found->get<std::string>();
  return true;
}

bool isSafeRelativeFile(std::string_view file) {
  if (file.empty() || file.front() == '/') {
    return false;
  }
  size_t start = 0;
  while (start <= file.size()) {
    const size_t end = std::min(file.find('/', start), file.size());
    if (file.substr(start, end - start) == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::optional<SegmentRecord> decodeLine(std::string_view line) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::nullopt;
  }
  SegmentRecord record;
  const auto rate = json.find("sample_rate");
  if (!readString(json, "track", record.track) || !readInteger(json, "index", record.index) ||
      !readString(json, "file", record.file) || !readInteger(json, "offset_ms", record.offsetMs) ||
      !readInteger(json, "duration_ms", record.durationMs) || rate == json.end() ||
      !rate->is_number() || !readInteger(json, "frames", record.frames)) {
    return std::nullopt;
  }
  record.sampleRate = rate->get<double>();
  const bool valid = !record.track.empty() && record.index >= 1 && record.sampleRate >= 1000 &&
                     record.sampleRate <= 768'000 && record.frames >= 0 &&
                     isSafeRelativeFile(record.file);
  return valid ? std::optional(std::move(record)) : std::nullopt;
}

}  // namespace

std::string formatSampleRate(double rate) {
  if (!std::isfinite(rate)) {
    return "null";  // never written by the track writer; the reader refuses the line
  }
  if (std::round(rate) == rate && std::fabs(rate) < 1e9) {
    return std::to_string(static_cast<int64_t>(rate));
  }
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed);
  std::string out(text, result.ptr);
  if (out.find('.') == std::string::npos) {
    out += ".0";
  }
  return out;
}

std::string segmentRecordLine(const SegmentRecord& record) {
  std::string line;
  line.reserve(160);
  line += "{\"track\":";
  appendEscaped(line, record.track);
  line += ",\"index\":" + std::to_string(record.index);
  line += ",\"file\":";
  appendEscaped(line, record.file);
  line += ",\"offset_ms\":" + std::to_string(record.offsetMs);
  line += ",\"duration_ms\":" + std::to_string(record.durationMs);
  line += ",\"sample_rate\":" + formatSampleRate(record.sampleRate);
  line += ",\"frames\":" + std::to_string(record.frames);
  line += '}';
  return line;
}

std::vector<SegmentRecord> readSegmentManifest(std::string_view content) {
  std::vector<SegmentRecord> records;
  std::map<std::pair<std::string, int64_t>, size_t> places;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = std::min(content.find('\n', start), content.size());
    const std::string_view piece = content.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) {
      continue;
    }
    auto record = decodeLine(piece);
    if (!record) {
      continue;
    }
    auto key = std::make_pair(record->track, record->index);
    if (const auto found = places.find(key); found != places.end()) {
      records[found->second] = std::move(*record);
    } else {
      places.emplace(std::move(key), records.size());
      records.push_back(std::move(*record));
    }
  }
  return records;
}

void makeFileDurable(int fd) {
  // Linux has no separate "full" flush: fsync reaches the device's stable storage.
  (void)::fsync(fd);
}

bool makeDirectoryDurable(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

TevResult<std::shared_ptr<ManifestWriter>> ManifestWriter::open(
    const std::filesystem::path& sessionDir) {
  std::filesystem::path url = sessionDir / "segments.jsonl";
  const int fd = ::open(url.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return tevFail("dir_error", "cannot open " + url.string() + ": " + std::strerror(errno));
  }
  (void)::fchmod(fd, 0600);
  auto writer = std::shared_ptr<ManifestWriter>(new ManifestWriter(fd, std::move(url)));
  // A file left by an earlier writer may end inside a line; the first append ends it.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    const int reader = ::open(writer->url_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    char last = '\n';
    if (reader >= 0) {
      if (::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n') {
        writer->tornTail_ = true;
      }
      ::close(reader);
    }
  }
  return writer;
}

ManifestWriter::~ManifestWriter() { close(); }

TevResult<void> ManifestWriter::append(std::string_view line) {
  std::lock_guard guard(lock_);
  if (fd_ < 0) {
    return tevFail("write_failed", "manifest closed");
  }
  std::string bytes;
  if (tornTail_) {
    bytes.reserve(line.size() + 1);
    bytes += '\n';
  }
  bytes += line;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      // Whatever reached the file is now an unfinished line, unless only the separator did.
      const size_t separator = tornTail_ ? 1 : 0;
      if (written > separator) {
        tornTail_ = true;
      } else if (written == separator) {
        tornTail_ = false;
      }
      return tevFail("write_failed", std::string("manifest write: ") + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  tornTail_ = !bytes.empty() && bytes.back() != '\n';
  makeFileDurable(fd_);
  return {};
}

void ManifestWriter::close() {
  std::lock_guard guard(lock_);
  if (fd_ < 0) {
    return;
  }
  makeFileDurable(fd_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace TevAudio
