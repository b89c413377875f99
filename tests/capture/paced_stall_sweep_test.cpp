// The microphone track while the test-env PulseAudio server stands still (SIGSTOP) for lengths
// around the device's buffer, as a busy machine makes them: the paced microphone keeps the first
// 0.68 s of each stall and loses the rest, and each stall ends just before one of its markers,
// so the marker is in the first fresh audio after what the device kept.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/core/segment_manifest.h"
#include "tests/capture/paced_markers.h"
#include "tests/capture/paced_microphone.h"
#include "tests/capture/sound_server.h"
#include "tests/capture/tone_windows.h"
#include "tev_audio.h"

namespace {

using tev::test::PacedMicrophone;
using Clock = std::chrono::steady_clock;

// One row of the sweep: stalls of these lengths, `apart` seconds between them, the last ending
// just before a marker.
struct Row {
  std::vector<double> seconds;
  double apart = 0;
};

// Rows recorded together, one after the other in a recording, far enough apart that each one's
// losses are decided before the next row's stalls: the files are written a few seconds behind.
struct Recording {
  std::vector<Row> rows;
};

constexpr double kStartAt = 1.0;               // seconds of the feed
constexpr double kFirstStallAfterStart = 2.0;  // the clock knows the stream's level by then
constexpr double kBetweenRows = 5.0;           // from a row's last stall to the next row's first
// The server takes up to about 70 ms after it goes on to read the pipe again, and the device
// drops what it makes meanwhile: the marker has to come after that to be delivered.
constexpr double kBeforeMarker = 0.15;
constexpr double kTolerance = 0.04;

// A stall of the server, in seconds of the feed.
struct Stall {
  double from;
  double to;
};

class PacedStallSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tev::test::soundServerControl().empty()) << "run inside scripts/test-env";
    char pattern[] = "/tmp/tev-paced-sweep.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (stopped_) kill(tev::test::soundServerPid(), SIGCONT);
    if (tev_audio_state() != 0) static_cast<void>(tev_audio_stop());
    static_cast<void>(std::system("pactl set-default-source mic"));
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void stopServer() {
    ASSERT_EQ(kill(tev::test::soundServerPid(), SIGSTOP), 0);
    stopped_ = true;
  }
  void continueServer() {
    ASSERT_EQ(kill(tev::test::soundServerPid(), SIGCONT), 0);
    stopped_ = false;
  }

  // The microphone track of `session`, 48 kHz from the recording's start, silence where no
  // segment lies.
  static std::vector<float> micTrack(const std::filesystem::path& session) {
    std::ifstream in(session / "segments.jsonl");
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::vector<float> line;
    for (const auto& record : TevAudio::readSegmentManifest(content)) {
      if (record.track != "mic") continue;
      const auto samples = tev::test::decodeSegment(session / record.file, record.frames);
      const auto first = static_cast<size_t>(std::llround(record.offsetMs * 48.0));
      if (line.size() < first + samples.size()) line.resize(first + samples.size(), 0.0f);
      std::copy(samples.begin(), samples.end(), line.begin() + static_cast<std::ptrdiff_t>(first));
    }
    return line;
  }

  std::filesystem::path root_;
  bool stopped_ = false;
};

// The stalls of each row, placed in the feed from `earliest` on: each row's last stall ends just
// before a marker.
std::vector<std::vector<Stall>> placeRows(const Recording& recording, double earliest) {
  std::vector<std::vector<Stall>> placed;
  for (const Row& row : recording.rows) {
    double total = row.apart * static_cast<double>(row.seconds.size() - 1);
    for (const double seconds : row.seconds) total += seconds;
    int marker = 0;
    while (PacedMicrophone::markerAt(marker) - kBeforeMarker - total < earliest) ++marker;
    double end = PacedMicrophone::markerAt(marker) - kBeforeMarker;
    std::vector<Stall> stalls(row.seconds.size());
    for (size_t i = row.seconds.size(); i-- > 0;) {
      stalls[i] = {end - row.seconds[i], end};
      end -= row.seconds[i] + row.apart;
    }
    earliest = stalls.back().to + kBetweenRows;
    placed.push_back(stalls);
  }
  return placed;
}

std::string describe(const Row& row) {
  std::string text;
  for (const double seconds : row.seconds) {
    char part[32];
    std::snprintf(part, sizeof part, "%s%.1f s", text.empty() ? "" : " and ", seconds);
    text += part;
  }
  if (row.seconds.size() > 1) {
    char part[32];
    std::snprintf(part, sizeof part, ", %.1f s apart", row.apart);
    text += part;
  }
  return "stalls of " + text;
}

// Stalls of 0.6 to 2.0 s, in 0.2 s steps, and two stalls 0.3 s apart, each row's last ending just
// before a marker: every marker the device delivered whole is heard within 40 ms of where it
// was made, no marker is heard where none was made, and no 10 ms of the track is silent inside
// audio the device delivered. Each row's worst error is printed. The markers come every half
// second, so an error is read against the nearest: a stretch moved by a whole half second shows
// only by the silence it leaves or by a marker heard where the device lost one.
TEST_F(PacedStallSweep, EveryMarkerStaysInPlaceAroundStallsTheDevicePartlyKept) {
  if (tev::test::onPipeWire()) {
    GTEST_SKIP() << "PipeWire pulls a pipe source at its graph's pace: it makes no microphone "
                    "with a clock of its own";
  }
  const Recording recordings[] = {
      {{{{0.6}}, {{0.8}}, {{1.0}}}},
      {{{{1.2}}, {{1.4}}, {{1.6}}}},
      {{{{1.8}}, {{2.0}}, {{1.0, 1.2}, 0.3}}},
      {{{{1.4, 0.7}, 0.3}}},
  };
  for (const Recording& recording : recordings) {
    const auto index = &recording - recordings;
    SCOPED_TRACE("recording " + std::to_string(index));
    const auto session = root_ / ("sweep" + std::to_string(index));
    std::vector<bool> kept;
    std::vector<std::vector<Stall>> rows;
    double stopAt = 0;
    double originAt = 0;  // the recording's time 0, in seconds of the feed
    {
      PacedMicrophone mic(root_, "pacedmic");
      ASSERT_TRUE(mic.running()) << "the pipe source and a pipe of its size";
      ASSERT_GT(mic.bufferSeconds(), 0.5);
      ASSERT_EQ(std::system("pactl set-default-source pacedmic"), 0);
      mic.waitUntil(kStartAt);
      ASSERT_EQ(tev_audio_start(session.c_str(), 0), 0);
      originAt = mic.seconds() - tev_audio_elapsed_seconds();
      // Counted from when the start returned: a loaded machine can take tenths of a second to
      // open the streams.
      rows = placeRows(recording, mic.seconds() + kFirstStallAfterStart);
      stopAt = rows.back().back().to + kBetweenRows;
      for (const auto& stalls : rows) {
        for (const Stall& stall : stalls) {
          mic.waitUntil(stall.from);
          stopServer();
          mic.waitUntil(stall.to);
          continueServer();
        }
      }
      mic.waitUntil(stopAt);
      ASSERT_EQ(tev_audio_stop(), 0);
      mic.stop();
      ASSERT_EQ(std::system("pactl set-default-source mic"), 0);
      kept = mic.kept();
    }
    const auto line = micTrack(session);
    const auto made = tev::test::wholeMarkers(kept, originAt + 0.5, stopAt - 0.5);
    // Markers of which some reached the pipe: heard in part, near their place.
    std::vector<double> delivered;
    for (int i = 0; PacedMicrophone::markerAt(i) < stopAt; ++i) {
      const double at = PacedMicrophone::markerAt(i);
      const auto piece = static_cast<size_t>(std::llround(at * 100));
      if (piece < kept.size() && kept[piece]) delivered.push_back(at);
    }
    const auto heard = tev::test::markerOnsets(line);
    ASSERT_GE(heard.size(), 4u);
    // The recording's time is the engine's from its start: a marker is heard where it was made,
    // give or take the way through the server.
    const double offset = tev::test::agreedOffset(heard, made, -originAt, 0.15);
    std::string listed = "heard at (seconds of the feed)";
    for (const double at : heard) listed += " " + std::to_string(at - offset);
    listed += "; the device lost";
    for (size_t piece = 0; piece < kept.size(); ++piece) {
      if (kept[piece] || (piece > 0 && !kept[piece - 1])) continue;
      size_t end = piece;
      while (end < kept.size() && !kept[end]) ++end;
      listed += " " + std::to_string(static_cast<double>(piece) / 100) + "-" +
                std::to_string(static_cast<double>(end) / 100);
    }
    SCOPED_TRACE(listed);
    const double length = static_cast<double>(line.size()) / PacedMicrophone::kRate;
    const auto silent = tev::test::silenceInDelivered(line, kept, offset);

    for (size_t r = 0; r < rows.size(); ++r) {
      const Row& row = recording.rows[r];
      SCOPED_TRACE(describe(row));
      // The row's span of the feed: from half a second before its first stall to half a second
      // before the next row's.
      const double from = rows[r].front().from - 0.5;
      const double to = r + 1 < rows.size() ? rows[r + 1].front().from - 0.5 : stopAt - 0.6;
      double worst = 0;
      std::string faults;
      for (const double m : made) {
        if (m < from || m >= to || m + offset < 0.5 || m + offset > length - 0.5) continue;
        double nearest = std::numeric_limits<double>::infinity();
        for (const double h : heard) nearest = std::min(nearest, std::fabs(h - m - offset));
        worst = std::max(worst, nearest);
        if (nearest > kTolerance) {
          faults += " made at " + std::to_string(m) + " s of the feed, nearest heard " +
                    std::to_string(nearest * 1000) + " ms away;";
        }
      }
      for (const double h : heard) {
        const double at = h - offset;
        if (at < from || at >= to) continue;
        const bool expected = std::any_of(delivered.begin(), delivered.end(), [&](double m) {
          return std::fabs(at - m) <= kTolerance;
        });
        if (!expected) {
          faults += " heard at " + std::to_string(at) + " s of the feed, where none was made;";
        }
      }
      // Silence inside delivered audio, and where it lies in seconds of the feed.
      double silence = 0;
      std::string stretches;
      double stretchEnd = -1;
      for (const double at : silent) {
        const double feed = at - offset;
        if (feed < from || feed >= to) continue;
        silence += 0.01;
        if (feed > stretchEnd + 0.015) {
          stretches += (stretches.empty() ? " at " : ", ") + std::to_string(feed);
        }
        stretchEnd = feed;
      }
      std::printf("%s: worst marker error %.0f ms, %.0f ms of silence inside delivered audio\n",
                  describe(row).c_str(), worst * 1000, silence * 1000);
      EXPECT_TRUE(faults.empty()) << faults;
      EXPECT_EQ(silence, 0) << "seconds of silence inside audio the device delivered, in "
                            << "stretches starting" << stretches << " s of the feed";
    }
  }
}

}  // namespace
