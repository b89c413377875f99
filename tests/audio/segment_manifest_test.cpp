#include "audio/core/segment_manifest.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/audio/temp_dir.h"

namespace TevAudio {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

SegmentRecord micRecord(int64_t index) {
  return SegmentRecord{"mic",  index,    "mic/00000" + std::to_string(index) + ".m4a", 0, 30'000,
                       48'000, 1'440'000};
}

TEST(SegmentRecordLine, FixedForm) {
  EXPECT_EQ(
      segmentRecordLine(SegmentRecord{"mic", 1, "mic/000001.m4a", 0, 30'000, 48'000, 1'440'000}),
      R"({"track":"mic","index":1,"file":"mic/000001.m4a","offset_ms":0,"duration_ms":30000,"sample_rate":48000,"frames":1440000})");
  EXPECT_EQ(
      segmentRecordLine(SegmentRecord{"system", 12, "system/000012.m4a", -5, 7, 44'100.5, 0}),
      R"({"track":"system","index":12,"file":"system/000012.m4a","offset_ms":-5,"duration_ms":7,"sample_rate":44100.5,"frames":0})");
}

TEST(SegmentRecordLine, RateFormatting) {
  struct Case {
    double rate;
    const char* text;
  };
  const Case cases[] = {
      {48'000, "48000"},          {44'100.5, "44100.5"}, {2'000'000'000, "2000000000.0"},
      {999'999'999, "999999999"}, {0.1, "0.1"},          {-48'000, "-48000"},
      {47'999.6, "47999.6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatSampleRate(c.rate), c.text);
  }
}

TEST(SegmentRecordLine, StringsRoundTripThroughTheReader) {
  const std::string awkward = std::string("q\"b\\t\tn\nr\re") + '\x1b' + "/\x7f é";
  SegmentRecord record{awkward, 2, "mic/x y/é.m4a", 1500, 20, 48'000, 960};
  const std::string line = segmentRecordLine(record);
  EXPECT_NE(line.find("\\u001b"), std::string::npos);
  EXPECT_NE(line.find("q\\\"b\\\\t\\tn\\nr\\re"), std::string::npos);
  const auto records = readSegmentManifest(line + "\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], record);
}

TEST(SegmentManifestReader, KeepOrSkip) {
  const std::string good =
      R"({"track":"mic","index":1,"file":"mic/000001.m4a","offset_ms":0,"duration_ms":30000,"sample_rate":48000,"frames":1440000})";
  struct Case {
    const char* name;
    std::string line;
    bool kept;
  };
  const Case cases[] = {
      {"good line", good, true},
      {"blank line", "", false},
      {"comment", "# segments", false},
      {"torn line", good.substr(0, 40), false},
      {"missing frames",
       R"({"track":"mic","index":1,"file":"mic/000001.m4a","offset_ms":0,"duration_ms":30000,"sample_rate":48000})",
       false},
      {"index 0",
       R"({"track":"mic","index":0,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"rate 999",
       R"({"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":999,"frames":1})",
       false},
      {"rate 1000",
       R"({"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":1000,"frames":1})",
       true},
      {"rate 768000",
       R"({"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":768000.0,"frames":1})",
       true},
      {"rate 768001",
       R"({"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":768001,"frames":1})",
       false},
      {"frames -1",
       R"({"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":-1})",
       false},
      {"frames with a fraction",
       R"({"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1.5})",
       false},
      {"index as text",
       R"({"track":"mic","index":"1","file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"index beyond 64 bits",
       R"({"track":"mic","index":18446744073709551615,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"empty track",
       R"({"track":"","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"empty file",
       R"({"track":"mic","index":1,"file":"","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"absolute file",
       R"({"track":"mic","index":1,"file":"/abs.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"parent component",
       R"({"track":"mic","index":1,"file":"mic/../x.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"trailing parent",
       R"({"track":"mic","index":1,"file":"mic/..","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       false},
      {"empty component",
       R"({"track":"mic","index":1,"file":"mic//000001.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       true},
      {"dots in a name",
       R"({"track":"mic","index":1,"file":"mic/..x.m4a","offset_ms":-20,"duration_ms":-1,"sample_rate":48000,"frames":0})",
       true},
      {"extra keys",
       R"({"extra":true,"track":"mic","index":1,"file":"a.m4a","offset_ms":0,"duration_ms":1,"sample_rate":48000,"frames":1})",
       true},
      {"array", "[1,2,3]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readSegmentManifest(c.line + "\n").size(), c.kept ? 1u : 0u);
  }
}

TEST(SegmentManifestReader, LaterDuplicateReplacesInPlace) {
  SegmentRecord first = micRecord(3);
  SegmentRecord system{"system", 1, "system/000001.m4a", 0, 1, 48'000, 48};
  SegmentRecord replacement = first;
  replacement.frames = 42;
  const std::string content = segmentRecordLine(first) + "\n\n" + segmentRecordLine(system) + "\n" +
                              segmentRecordLine(replacement);  // no final newline
  const auto records = readSegmentManifest(content);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], replacement);
  EXPECT_EQ(records[1], system);
  EXPECT_TRUE(readSegmentManifest("").empty());
}

TEST(ManifestWriter, AppendsDurableLinesWithMode0600) {
  TempDir temp;
  auto writer = ManifestWriter::open(temp.path());
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE((*writer)->append(segmentRecordLine(micRecord(1)) + "\n"));
  ASSERT_TRUE((*writer)->append(segmentRecordLine(micRecord(2)) + "\n"));
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / "segments.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readSegmentManifest(slurp(temp.path() / "segments.jsonl")).size(), 2u);
  (*writer)->close();
  (*writer)->close();  // harmless
  const auto closed = (*writer)->append("x\n");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), (TevError{"write_failed", "manifest closed"}));
}

TEST(ManifestWriter, OpenFailuresAndSymbolicLinks) {
  TempDir temp;
  const auto missing = ManifestWriter::open(temp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "dir_error");
  EXPECT_EQ(missing.error().message, "cannot open " +
                                         (temp.path() / "missing" / "segments.jsonl").string() +
                                         ": No such file or directory");

  // A link planted at the manifest's name must not redirect the appends elsewhere.
  std::ofstream(temp.path() / "victim") << "keep\n";
  std::filesystem::create_symlink(temp.path() / "victim", temp.path() / "segments.jsonl");
  const auto linked = ManifestWriter::open(temp.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "dir_error");
  EXPECT_EQ(slurp(temp.path() / "victim"), "keep\n");
}

// Makes appends beyond `limit` bytes fail part-way, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

TEST(ManifestWriter, TornLineDoesNotSwallowTheNextLine) {
  TempDir temp;
  auto opened = ManifestWriter::open(temp.path());
  ASSERT_TRUE(opened);
  ManifestWriter& writer = **opened;
  const std::string first = segmentRecordLine(micRecord(1)) + "\n";
  ASSERT_TRUE(writer.append(first));
  {
    FileSizeLimit limit(first.size() + 20);
    const auto torn = writer.append(segmentRecordLine(micRecord(2)) + "\n");
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error().code, "write_failed");
    EXPECT_EQ(torn.error().message.rfind("manifest write: ", 0), 0u) << torn.error().message;
  }
  ASSERT_EQ(std::filesystem::file_size(temp.path() / "segments.jsonl"), first.size() + 20);
  ASSERT_TRUE(writer.append(segmentRecordLine(micRecord(3)) + "\n"));
  const auto records = readSegmentManifest(slurp(temp.path() / "segments.jsonl"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].index, 1);
  EXPECT_EQ(records[1].index, 3);
  writer.close();

  // A writer opened on a file that ends inside a line starts on a new line as well.
  { std::ofstream(temp.path() / "segments.jsonl", std::ios::app) << "{\"track\":\"mi"; }
  auto reopened = ManifestWriter::open(temp.path());
  ASSERT_TRUE(reopened);
  ASSERT_TRUE((*reopened)->append(segmentRecordLine(micRecord(4)) + "\n"));
  EXPECT_EQ(readSegmentManifest(slurp(temp.path() / "segments.jsonl")).size(), 3u);
}

}  // namespace
}  // namespace TevAudio
