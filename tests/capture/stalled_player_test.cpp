// A player that stands still for a while without telling the sound server (stopped with SIGSTOP,
// as a debugger, a frozen program or a swapped-out one does) and then plays on, recorded through
// the C entry points against the test-env sound server. A recorder of the speaker's monitor
// started beside it tells when each burst really played.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/core/segment_manifest.h"
#include "tests/capture/tone_windows.h"
#include "tev_audio.h"

namespace {

using namespace std::chrono_literals;

// The speaker's own rate: PulseAudio moves an idle null sink to the rate of a stream that opens
// on it or on its monitor, and the tests after these expect the speaker as the test desktop made
// it.
constexpr int kRate = 44'100;
constexpr double kBurstHz = 1000;

// Runs a program (no shell) in a process of its own; its output goes to `output` when given.
// With Parent::init, the process is handed to init at once, as another application's is: the
// recording leaves this process's own descendants out.
class Child {
 public:
  enum class Parent { us, init };

  explicit Child(std::vector<std::string> args, const std::filesystem::path& output = {},
                 Parent parent = Parent::us) {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
      ::close(pipe[0]);
      if (parent == Parent::init) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) {
          const ssize_t written = ::write(pipe[1], &grandchild, sizeof grandchild);
          _exit(written == sizeof grandchild ? 0 : 1);
        }
      }
      ::close(pipe[1]);
      if (!output.empty() && !std::freopen(output.c_str(), "wb", stdout)) _exit(126);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(pipe[1]);
    pid_ = child;
    if (parent == Parent::init) {
      pid_t grandchild = -1;
      if (::read(pipe[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
      waitpid(child, nullptr, 0);
      pid_ = grandchild;
      ours_ = false;
    }
    ::close(pipe[0]);
  }
  ~Child() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    if (ours_) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ours_ = true;
};

std::vector<float> readFloats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Seconds at which 1 kHz bursts begin: the tone's level in 10 ms windows, one every millisecond,
// crossing half the burst's level after at least 300 ms below it. The microphone's 440 Hz tone
// falls between the windows' bins.
std::vector<double> burstOnsets(const std::vector<float>& samples, double amplitude) {
  constexpr size_t kWindow = kRate / 100;
  constexpr size_t kHop = kRate / 1000;
  std::vector<double> onsets;
  double lastLoud = -1;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kHop) {
    const double level = tev::test::toneAmplitude(samples.data() + at, kWindow, kBurstHz, kRate);
    const double t = static_cast<double>(at + kWindow) / kRate;  // the window's end
    if (level > amplitude / 2) {
      if (lastLoud < 0 || t - lastLoud > 0.3) onsets.push_back(t);
      lastLoud = t;
    }
  }
  return onsets;
}

// Burst times as one line of text, for a failure's message.
std::string listed(const std::vector<double>& times) {
  std::string text;
  for (const double t : times) text += std::to_string(t) + " ";
  return text;
}

class StalledPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tev-stalled-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (tev_audio_state() != 0) static_cast<void>(tev_audio_stop());
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The system track as one line of samples on the recording's timeline.
  std::vector<float> systemTrack(const std::filesystem::path& session) {
    std::ifstream in(session / "segments.jsonl");
    const std::string manifest((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::vector<float> line;
    for (const auto& record : TevAudio::readSegmentManifest(manifest)) {
      if (record.track != "system") continue;
      const auto file = session / record.file;
      const auto raw = root_ / (record.track + std::to_string(record.index) + ".f32");
      const std::string command = "ffmpeg -v error -y -i '" + file.string() +
                                  "' -f f32le -ac 1 -ar " + std::to_string(kRate) + " '" +
                                  raw.string() + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
      const auto samples = readFloats(raw);
      const auto first = static_cast<size_t>(std::llround(record.offsetMs * kRate / 1000.0));
      if (line.size() < first + samples.size()) line.resize(first + samples.size(), 0.0f);
      std::copy(samples.begin(), samples.end(), line.begin() + static_cast<std::ptrdiff_t>(first));
    }
    return line;
  }

  // 100 ms stereo bursts of 1 kHz at half scale, at the speaker's rate, laid out by sox's
  // `pad` and `repeat` arguments.
  std::filesystem::path burstFile(const std::string& layout) {
    const auto bursts = root_ / "bursts.raw";
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw '" +
                                bursts.string() + "' synth 0.1 sine 1000 vol 0.5 " + layout;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return bursts;
  }

  // What the speaker played, as its monitor hears it, into `reference.f32`.
  static std::vector<std::string> referenceRecorder() {
    return {
        "parec",        "--device=speaker.monitor", "--raw", "--format=float32le", "--channels=1",
        "--rate=44100", "--latency-msec=10"};
  }

  // A player of `bursts` that is not this process's child, as another application is.
  static std::vector<std::string> burstPlayer(const std::filesystem::path& bursts) {
    return {"pacat",        "--device=speaker",  "--raw",        "--format=s16le", "--channels=2",
            "--rate=44100", "--latency-msec=20", bursts.string()};
  }

  std::filesystem::path root_;
};

TEST_F(StalledPlayer, ItsNextBurstLandsWhenItPlayedAndNoneIsLost) {
  constexpr double kAmplitude = 0.5;
  // 100 ms bursts once a second.
  const auto bursts = burstFile("pad 0 0.9 repeat 29");
  const auto reference = root_ / "reference.f32";
  Child monitor(referenceRecorder(), reference);
  const auto session = root_ / "session";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  {
    Child player(burstPlayer(bursts), {}, Child::Parent::init);
    ASSERT_GT(player.pid(), 0);
    // Long enough for the capture's clock to have settled on the stream's pace: a new stream's
    // first latency figure may be stale, and its correction is not what this test is about.
    std::this_thread::sleep_for(15s);
    ASSERT_EQ(kill(player.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(kill(player.pid(), SIGCONT), 0);
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(tev_audio_stop(), 0);
  }
  const double elapsed = tev_audio_elapsed_seconds();
  monitor.stop();  // its file is complete

  const auto recorded = burstOnsets(systemTrack(session), kAmplitude);
  const auto played = burstOnsets(readFloats(reference), kAmplitude);
  SCOPED_TRACE("recorded at " + listed(recorded) + "; played at " + listed(played));
  // The last bursts before the standstill tie the two lines of time together, by the middle one
  // of their offsets (either line may stumble once on a busy machine); from the last of them on
  // each burst must lie where it played, once.
  const auto lastBeforeStandstill = [](const std::vector<double>& onsets) {
    size_t at = 0;
    while (at + 1 < onsets.size() && onsets[at + 1] - onsets[at] < 2.5) ++at;
    return at;
  };
  const size_t playedFrom = lastBeforeStandstill(played);
  const size_t recordedFrom = lastBeforeStandstill(recorded);
  ASSERT_GE(playedFrom, 3u) << "bursts before the standstill";
  ASSERT_GE(recordedFrom, 3u) << "bursts recorded before the standstill";
  ASSERT_LT(playedFrom + 1, played.size()) << "the player stood still and went on";
  std::vector<double> offsets;
  for (size_t back = 0; back < 3; ++back) {
    offsets.push_back(recorded[recordedFrom - back] - played[playedFrom - back]);
  }
  std::nth_element(offsets.begin(), offsets.begin() + 1, offsets.end());
  const double shift = offsets[1];
  std::vector<double> expected;
  for (size_t i = playedFrom; i < played.size(); ++i) {
    if (played[i] + shift < elapsed - 0.2) expected.push_back(played[i] + shift);
  }
  std::vector<double> after;
  for (size_t i = recordedFrom; i < recorded.size(); ++i) {
    if (recorded[i] < elapsed - 0.2) after.push_back(recorded[i]);
  }
  ASSERT_GE(expected.size(), 4u);
  EXPECT_EQ(after.size(), expected.size()) << "every burst once, none lost";
  for (size_t i = 1; i < expected.size() && i < after.size(); ++i) {
    SCOPED_TRACE("burst " + std::to_string(i) + " after the last one before the standstill");
    EXPECT_NEAR(after[i], expected[i], 0.05) << "where it played";
  }
}

}  // namespace

// A player that starts while the recording runs: the capture of its new stream must place its
// first bursts where they played, not where a stale first latency figure of the server puts
// them (early by half a second and more, until the figures settle).
TEST_F(StalledPlayer, ANewPlayersFirstBurstsLandWhenTheyPlayed) {
  constexpr double kAmplitude = 0.5;
  // 100 ms bursts once a second, for ten seconds, the first 0.9 s into the stream: what a new
  // stream plays before its capture is opened is not heard, and a burst cut short would seem
  // to begin late.
  const auto bursts = burstFile("pad 0.9 0 repeat 9");
  const auto reference = root_ / "reference.f32";
  Child monitor(referenceRecorder(), reference);
  const auto session = root_ / "session";
  ASSERT_EQ(tev_audio_start(session.c_str(), 1), 0);
  std::this_thread::sleep_for(1s);
  {
    Child player(burstPlayer(bursts), {}, Child::Parent::init);
    ASSERT_GT(player.pid(), 0);
    // The bursts, and time for a player that a busy machine holds up now and then.
    std::this_thread::sleep_for(12s);
    ASSERT_EQ(tev_audio_stop(), 0);
  }
  monitor.stop();  // its file is complete

  const auto recorded = burstOnsets(systemTrack(session), kAmplitude);
  const auto played = burstOnsets(readFloats(reference), kAmplitude);
  SCOPED_TRACE("recorded at " + listed(recorded) + "; played at " + listed(played));
  ASSERT_EQ(played.size(), 10u) << "the reference heard every burst";
  ASSERT_EQ(recorded.size(), played.size()) << "every burst once";
  // By the last bursts the capture's figures have long settled: they tie the two lines of time,
  // by the middle one of their offsets (either line may stumble once on a busy machine).
  std::vector<double> offsets;
  for (size_t i = recorded.size() - 5; i < recorded.size(); ++i) {
    offsets.push_back(recorded[i] - played[i]);
  }
  std::nth_element(offsets.begin(), offsets.begin() + 2, offsets.end());
  const double shift = offsets[2];
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("burst " + std::to_string(i));
    EXPECT_NEAR(recorded[i], played[i] + shift, 0.05) << "where it played";
  }
}
