#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/core/segment_manifest.h"
#include "audio/mixer/loudness.h"
#include "audio/mixer/track_stream.h"
#include "session_fixture.h"

namespace tev::mixer_test {
namespace {

using TevAudio::SegmentRecord;
using TevAudio::TrackStream;

std::vector<float> drain(TrackStream& stream) {
  std::vector<float> all;
  std::vector<float> block(16000);
  for (;;) {
    const size_t n = stream.read(block);
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(n));
    if (n < block.size()) break;
  }
  return all;
}

std::vector<SegmentRecord> manifestOf(const fs::path& sessionDir) {
  std::ifstream in(sessionDir / "segments.jsonl");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return TevAudio::readSegmentManifest(text);
}

// Placement of segments on the 16 kHz stream: gaps become exact zeros, small gaps and
// overlaps are absorbed, larger overlaps are cut from the later segment.
TEST(TrackStream, PlacesSegmentsOnTheTimeline) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, double>> segments;  // offset ms, seconds
    int64_t expectedFrames;
    int64_t leadingZeros;
  };
  const Case cases[] = {
      {"a first segment at 5 s is preceded by 80,000 zeros", {{5000, 2.0}}, 112000, 80000},
      {"segments 10 ms apart join without zeros", {{0, 2.0}, {2010, 2.0}}, 64000, 0},
      {"a 1 s overlap loses the later segment's first second", {{0, 2.0}, {1000, 2.0}}, 48000, 0},
      {"a 2 s gap between segments is silence", {{0, 1.0}, {3000, 1.0}}, 64000, 0},
      {"a segment wholly inside the previous one adds nothing", {{0, 3.0}, {500, 1.0}}, 48000, 0},
  };
  auto media = media::createFfmpegMedia();
  TempDir work;
  const auto tone = soxTone(*media, work.path(), 3.0, -6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir session;
    int64_t index = 1;
    for (const auto& [offset, seconds] : c.segments) {
      const std::vector<float> piece(tone.begin(),
                                     tone.begin() + static_cast<long>(seconds * 48000));
      addSegment(*media, session.path(), "system", index++, offset, piece);
    }
    TrackStream stream(*media, manifestOf(session.path()), session.path());
    const auto audio = drain(stream);
    EXPECT_EQ(stream.opened(), static_cast<int64_t>(c.segments.size()));
    // Resampling may round a segment's end by a frame.
    EXPECT_NEAR(static_cast<double>(audio.size()), static_cast<double>(c.expectedFrames), 2);
    ASSERT_GT(audio.size(), static_cast<size_t>(c.leadingZeros + 1600));
    EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + c.leadingZeros,
                            [](float s) { return s == 0.0f; }));
    // The tone begins right where the segment is placed.
    double energy = 0;
    for (int64_t i = c.leadingZeros; i < c.leadingZeros + 1600; ++i) {
      energy += audio[static_cast<size_t>(i)] * audio[static_cast<size_t>(i)];
    }
    EXPECT_GT(energy / 1600, 1e-3);
  }
}

TEST(TrackStream, SkipsSegmentsThatDoNotOpen) {
  auto media = media::createFfmpegMedia();
  TempDir work;
  TempDir session;
  const auto tone = soxTone(*media, work.path(), 1.0);
  appendLine(session.path(),
             manifestLine("mic", 1, "mic/000001.m4a", 0, 1000, 48000, 48000));  // no such file
  addSegment(*media, session.path(), "mic", 2, 1000, tone);
  fs::create_directories(session.path() / "mic");
  std::ofstream(session.path() / "mic" / "000003.m4a") << "not audio";
  appendLine(session.path(), manifestLine("mic", 3, "mic/000003.m4a", 2000, 1000, 48000, 48000));

  TrackStream stream(*media, manifestOf(session.path()), session.path());
  const auto audio = drain(stream);
  EXPECT_EQ(stream.opened(), 1);
  // The missing first second becomes silence before the one readable segment.
  EXPECT_NEAR(static_cast<double>(audio.size()), 32000, 2);
  EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + 16000, [](float s) { return s == 0; }));
}

// Segment-length windows: 300 windows in 30 s at 48 kHz; a 1,920-frame tail is too short to
// measure, a 2,880-frame tail is measured.
TEST(Loudness, MeasuresWholeWindowsOfEverySegment) {
  const std::pair<int64_t, double> cases[] = {
      {30 * 48000, 30.0},
      {30 * 48000 + 1920, 30.0},
      {30 * 48000 + 2880, 30.1},
  };
  auto media = media::createFfmpegMedia();
  TempDir work;
  const auto tone = soxTone(*media, work.path(), 31.0, -30);
  for (const auto& [frames, active] : cases) {
    SCOPED_TRACE(frames);
    TempDir session;
    addSegment(*media, session.path(), "mic", 1, 0,
               std::vector<float>(tone.begin(), tone.begin() + frames));
    const auto level =
        TevAudio::Loudness::measure(*media, manifestOf(session.path()), session.path());
    EXPECT_NEAR(level.activeSeconds, active, 1e-9);
    ASSERT_TRUE(level.p95Db.has_value());
    EXPECT_LT(*level.p95Db, -29);  // peaks at -30 dB, so the windows sit below
    EXPECT_GT(*level.p95Db, -50);
    EXPECT_DOUBLE_EQ(level.gainDb, -20 - *level.p95Db);
  }
}

}  // namespace
}  // namespace tev::mixer_test
