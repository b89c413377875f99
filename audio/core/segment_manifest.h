#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/core/tev_error.h"
#include "audio/core/unfair_lock.h"

namespace TevAudio {

// One finished segment: one line of segments.jsonl, members in this order.
struct SegmentRecord {
  std::string track;
  int64_t index = 0;
  std::string file;
  int64_t offsetMs = 0;
  int64_t durationMs = 0;
  double sampleRate = 0;
  int64_t frames = 0;

  friend bool operator==(const SegmentRecord&, const SegmentRecord&) = default;
};

// The record's JSON line, without the newline, in the fixed hand-built form:
// {"track":"mic","index":1,"file":"mic/000001.m4a","offset_ms":0,"duration_ms":30000,
//  "sample_rate":48000,"frames":1440000}
[[nodiscard]] std::string segmentRecordLine(const SegmentRecord& record);
// The rate as written in a line: an integer when whole and below 1e9 in magnitude, otherwise
// the shortest decimal that reads back to the same double ("44100.5", "2000000000.0").
[[nodiscard]] std::string formatSampleRate(double rate);

// The valid records of a manifest's whole content, in order of first appearance of each track
// and index; a later line with the same track and index replaces the earlier one in its place.
// Undecodable and invalid lines (torn, blank, of another shape, unsafe file names) are skipped.
[[nodiscard]] std::vector<SegmentRecord> readSegmentManifest(std::string_view content);

// The append-only manifest of one recording, shared by the recorder and both track writers.
// Appends and the close are serialised by `lock`, so lines never interleave. Each append is
// made durable before it returns.
class ManifestWriter {
 public:
  // Opens "<sessionDir>/segments.jsonl" for appending (created with mode 0600; an existing
  // file's mode is set to 0600). A symbolic link at that name is refused rather than followed.
  // Failure: "dir_error" "cannot open <path>: <reason>".
  [[nodiscard]] static TevResult<std::shared_ptr<ManifestWriter>> open(
      const std::filesystem::path& sessionDir);
  ~ManifestWriter();
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;

  // Any thread. Appends `line` (the caller includes the newline). Failures: "write_failed"
  // "manifest closed" or "manifest write: <reason>". A failed append that left part of its line
  // in the file is ended before the next append, so one torn line never swallows the next good
  // one.
  [[nodiscard]] TevResult<void> append(std::string_view line);
  // Any thread. Makes the file durable and closes it; closing twice does nothing.
  void close();

  [[nodiscard]] const std::filesystem::path& url() const { return url_; }

 private:
  ManifestWriter(int fd, std::filesystem::path url) : fd_(fd), url_(std::move(url)) {}

  UnfairLock lock_;
  int fd_;
  std::filesystem::path url_;
  bool tornTail_ = false;  // the file ends in the middle of a line
};

// Makes an open file durable on stable storage (fsync; a failure is not reported).
void makeFileDurable(int fd);
// Makes a directory's entries durable: opens it read-only and fsyncs it. False when it cannot.
bool makeDirectoryDurable(const std::filesystem::path& dir);

}  // namespace TevAudio
