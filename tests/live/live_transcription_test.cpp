#include "audio/live/live_transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/core/segment_manifest.h"
#include "audio/core/timeline.h"
#include "tests/audio/temp_dir.h"

namespace TevAudio {
namespace {

// An engine that records the audio it gets and answers as the test tells it.
class FakeBackend final : public LiveBackend {
 public:
  void append(std::shared_ptr<const LiveAudioBuffer> buffer) override {
    const std::lock_guard lock(mutex);
    frames += static_cast<int64_t>(buffer->size());
  }
  void finish(double, std::function<void()> completion) override {
    const std::lock_guard lock(mutex);
    finishing = std::move(completion);
  }
  void cancel() override {
    const std::lock_guard lock(mutex);
    cancelled = true;
  }
  bool wasCancelled() {
    const std::lock_guard lock(mutex);
    return cancelled;
  }
  void result(const LiveResult& r) { deliver(r); }
  void error(const std::string& message) { report(message); }
  bool complete() {
    std::function<void()> done;
    {
      const std::lock_guard lock(mutex);
      done = std::move(finishing);
    }
    if (!done) return false;
    done();
    const std::lock_guard lock(mutex);
    ++completed;
    return true;
  }
  int completions() {
    const std::lock_guard lock(mutex);
    return completed;
  }
  int64_t framesFed() {
    const std::lock_guard lock(mutex);
    return frames;
  }

  std::mutex mutex;
  int64_t frames = 0;
  bool cancelled = false;
  int completed = 0;
  std::function<void()> finishing;
};

class FakeEngines final : public LiveEngines {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeBackend>> made;
    std::optional<LiveStartFailure> failure;
    std::function<void()> beforeMake;  // runs on the starter queue, outside the lock
  };
  explicit FakeEngines(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::optional<LivePlan> resolve(const std::optional<std::string>& locale) override {
    const std::string id = locale.value_or("en_US");
    if (id.rfind("en", 0) != 0) return std::nullopt;
    LivePlan plan;
    plan.locale = id;
    return plan;
  }
  tev::Result<std::shared_ptr<LiveBackend>, LiveStartFailure> make(const LivePlan&) override {
    std::function<void()> before;
    {
      const std::lock_guard lock(shared_->mutex);
      before = shared_->beforeMake;
    }
    if (before) before();
    const std::lock_guard lock(shared_->mutex);
    if (shared_->failure) return tev::fail(*shared_->failure);
    auto backend = std::make_shared<FakeBackend>();
    shared_->made.push_back(backend);
    return backend;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class LiveTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manifest = ManifestWriter::open(temp_.path());
    ASSERT_TRUE(manifest);
    manifest_ = *manifest;
    timeline_->replace(kOrigin);
    live_ = LiveTranscription::create(std::make_unique<FakeEngines>(engines_), &events_);
  }
  void TearDown() override {
    if (writer_) writer_->close();
    // Every engine is finished at the end of a recording, and one still finishing holds its
    // live track: each is let complete so that both go.
    live_->recordingStopped();
    live_->flushControl();
    EXPECT_TRUE(eventually([&] {
      bool all = true;
      for (std::size_t i = 0; i < madeCount(); ++i) {
        const auto made = backend(i);
        // A cancelled engine is never asked to finish.
        all = (made->wasCancelled() || made->completions() > 0 || made->complete()) && all;
      }
      return all;
    }));
    live_->flushControl();
  }

  // `flush` waits for the engines to be made; a test that holds them back cannot.
  void startRecording(bool flush = true) {
    const auto dir = temp_.path() / std::to_string(++count_);
    std::filesystem::create_directories(dir);
    auto writer =
        TrackRecorder::create({TrackKind::mic, dir, manifest_, timeline_, &events_, nullptr, 30.0,
                               SilenceDetection::off, nullptr, DrainTimer::off});
    ASSERT_TRUE(writer);
    writer_ = *writer;
    ring_ = writer_->attach(48000);
    live_->attachRecorders({writer_});
    if (flush) live_->flushControl();
  }
  void stopRecording() {
    writer_->detach();
    live_->recordingStopped();
    live_->flushControl();
    writer_->close();
  }

  // Seconds of a tone at 48 kHz written into the ring and drained by the writer.
  void play(double seconds) {
    const auto frames = static_cast<int64_t>(seconds * 48000);
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440 * (fed_ + i) / 48000.0));
    }
    ring_->writeInterleaved(samples.data(), 1, frames,
                            static_cast<uint64_t>(std::llround((kOrigin + fed_ / 48000.0) * 1e9)));
    fed_ += static_cast<double>(frames);
    writer_->drainNow();
  }

  std::shared_ptr<FakeBackend> backend(std::size_t index) {
    const std::lock_guard lock(engines_->mutex);
    return index < engines_->made.size() ? engines_->made[index] : nullptr;
  }
  std::size_t madeCount() {
    const std::lock_guard lock(engines_->mutex);
    return engines_->made.size();
  }

  // Waits until `ready` holds (work hops across the track's queue).
  template <typename F>
  bool eventually(F ready) {
    for (int i = 0; i < 400; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
  }

  std::vector<nlohmann::json> drain(const std::string& type = "live") {
    std::vector<char> buffer(8192);
    std::lock_guard guard(events_.lockRef());
    while (events_.popInto(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
      auto json = nlohmann::json::parse(buffer.data());
      if (json.value("type", "") == "live" || json.value("type", "") == "transcript") {
        seen_.push_back(json);
      }
    }
    std::vector<nlohmann::json> out;
    for (const auto& e : seen_) {
      if (e.value("type", "") == type) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> liveCodes() {
    std::vector<std::string> codes;
    for (const auto& e : drain("live")) codes.push_back(e.value("code", ""));
    return codes;
  }

  static constexpr double kOrigin = 500.0;
  TempDir temp_;
  std::shared_ptr<ManifestWriter> manifest_;
  std::shared_ptr<SharedTimeline> timeline_ = std::make_shared<SharedTimeline>();
  EventQueue events_;
  std::shared_ptr<FakeEngines::Shared> engines_ = std::make_shared<FakeEngines::Shared>();
  std::shared_ptr<LiveTranscription> live_;
  std::shared_ptr<TrackRecorder> writer_;
  std::shared_ptr<CaptureRing> ring_;
  std::vector<nlohmann::json> seen_;
  double fed_ = 0;
  int count_ = 0;
};

TEST_F(LiveTranscriptionTest, LocaleTextsAndMissingEngines) {
  struct Case {
    int32_t enabled;
    const char* locale;
    int32_t expected;
  };
  const Case cases[] = {{1, " en_US ", 0}, {1, "en_US\n", 7}, {0, "\xC3\xA9", 7},
                        {1, "de_DE", 10},  {1, nullptr, 0},   {0, nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "null");
    EXPECT_EQ(live_->setEnabledText(c.enabled, c.locale), c.expected);
  }
  EXPECT_EQ(live_->state(), LiveState::off);
  EXPECT_TRUE(liveCodes().empty());
  EXPECT_EQ(live_->permissionStatus(), 2);
}

TEST_F(LiveTranscriptionTest, EnableBeforeRecordingThenAudioBecomesTranscript) {
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  EXPECT_EQ(live_->state(), LiveState::off);
  EXPECT_TRUE(liveCodes().empty());

  startRecording();
  EXPECT_EQ(live_->state(), LiveState::listening);
  const auto live = drain("live");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["code"], "started");
  EXPECT_EQ(live[0]["engine"], "speech_analyzer");
  EXPECT_EQ(live[0]["locale"], "en_US");
  const int64_t run = live[0]["run"];

  play(1.0);
  auto engine = backend(0);
  ASSERT_TRUE(engine);
  // 48 kHz in, 16 kHz to the engine.
  ASSERT_TRUE(eventually([&] { return std::abs(engine->framesFed() - 16000) < 200; }))
      << engine->framesFed();
  engine->result({5, "hello / world", 0.25, 0.75, false});
  ASSERT_TRUE(eventually([&] { return !drain("transcript").empty(); }));
  const auto transcript = drain("transcript");
  EXPECT_EQ(transcript[0]["text"], "hello / world");
  EXPECT_EQ(transcript[0]["segment"], 1);
  EXPECT_EQ(transcript[0]["run"], run);
  EXPECT_NEAR(transcript[0]["start_ms"].get<double>(), 250, 2);
  EXPECT_NEAR(transcript[0]["end_ms"].get<double>(), 750, 2);

  engine->error("it broke");
  ASSERT_TRUE(eventually([&] { return drain("live").size() == 2; }));
  EXPECT_EQ(drain("live")[1]["code"], "error");
  EXPECT_EQ(drain("live")[1]["track"], "mic");
  EXPECT_EQ(live_->state(), LiveState::listening);
}

TEST_F(LiveTranscriptionTest, RepeatedEnableRestartsNothingAndNewLocaleRestarts) {
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  startRecording();
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  EXPECT_EQ(madeCount(), 1u);
  EXPECT_EQ(liveCodes(), std::vector<std::string>{"started"});

  ASSERT_EQ(live_->setEnabled(true, "en_GB"), 0);
  live_->flushControl();
  EXPECT_EQ(madeCount(), 2u);
  ASSERT_TRUE(eventually([&] { return backend(0)->complete(); }));
  live_->flushControl();
  EXPECT_EQ(liveCodes(), (std::vector<std::string>{"started", "started"}));  // no "stopped"
  EXPECT_EQ(live_->state(), LiveState::listening);
}

TEST_F(LiveTranscriptionTest, AStartThatWentStaleMakesNoEngines) {
  // The first engine's model takes its time to load; meanwhile the locale changes (a second
  // start waits behind the first) and live transcription is switched off (both are stale).
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  {
    const std::lock_guard lock(engines_->mutex);
    engines_->beforeMake = [&asked, released] {
      if (asked.fetch_add(1) == 0) released.wait();
    };
  }
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  startRecording(false);
  ASSERT_TRUE(eventually([&] { return asked.load() == 1; }));
  ASSERT_EQ(live_->setEnabled(true, "en_GB"), 0);
  ASSERT_EQ(live_->setEnabled(false, std::nullopt), 0);
  release.set_value();
  live_->flushControl();

  // The engine being made when the run went stale is cancelled; the second start makes none.
  EXPECT_EQ(asked.load(), 1);
  ASSERT_EQ(madeCount(), 1u);
  EXPECT_TRUE(backend(0)->wasCancelled());
  const auto codes = liveCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "started"), 0);
  EXPECT_EQ(live_->state(), LiveState::off);
}

TEST_F(LiveTranscriptionTest, DisableStopsOnceTheEnginesFinished) {
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  startRecording();
  ASSERT_EQ(live_->setEnabled(false, std::nullopt), 0);
  EXPECT_EQ(live_->state(), LiveState::off);
  EXPECT_EQ(liveCodes(), std::vector<std::string>{"started"});
  ASSERT_TRUE(eventually([&] { return backend(0)->complete(); }));
  ASSERT_TRUE(eventually([&] { return liveCodes().size() == 2; }));
  EXPECT_EQ(liveCodes().back(), "stopped");
  // Disabling again when nothing runs posts nothing.
  ASSERT_EQ(live_->setEnabled(false, std::nullopt), 0);
  live_->flushControl();
  EXPECT_EQ(liveCodes().size(), 2u);
}

TEST_F(LiveTranscriptionTest, StartFailurePostsOneEventAndLeavesNoTracks) {
  {
    const std::lock_guard lock(engines_->mutex);
    engines_->failure = LiveStartFailure{"unavailable",
                                         "speech model for en_US could not be "
                                         "installed: install the package p"};
  }
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  startRecording();
  EXPECT_EQ(live_->state(), LiveState::unavailable);
  const auto live = drain("live");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["code"], "unavailable");
  EXPECT_EQ(live[0]["message"], engines_->failure->message);
  ASSERT_EQ(live_->setEnabled(false, std::nullopt), 0);
  live_->flushControl();
  EXPECT_EQ(liveCodes(), (std::vector<std::string>{"unavailable", "stopped"}));
}

// Finals of a stopped recording may arrive after the next recording started with segment
// numbers beginning at 1 again: they carry their own run and never replace the new run's
// pending updates.
TEST_F(LiveTranscriptionTest, LateFinalsOfAnEarlierRunKeepTheirRun) {
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  startRecording();
  play(0.5);
  auto first = backend(0);
  first->result({0, "first words", 0.1, 0.4, false});
  ASSERT_TRUE(eventually([&] { return drain("transcript").size() == 1; }));
  stopRecording();
  EXPECT_EQ(live_->state(), LiveState::off);

  startRecording();
  ASSERT_EQ(madeCount(), 2u);
  backend(1)->result({0, "second words", 0.1, 0.4, false});
  first->result({0, "first words final", 0.1, 0.4, true});  // late, within the 3 s
  ASSERT_TRUE(first->complete());
  ASSERT_TRUE(eventually([&] { return drain("transcript").size() == 3; }));
  const auto transcript = drain("transcript");
  const auto live = drain("live");
  ASSERT_EQ(live.front()["code"], "started");
  const int64_t run1 = live.front()["run"];
  int64_t run2 = -1;
  for (const auto& e : live) {
    if (e["code"] == "started") run2 = e["run"];
  }
  ASSERT_NE(run1, run2);
  int finalsOfRun1 = 0;
  int updatesOfRun2 = 0;
  for (const auto& e : transcript) {
    EXPECT_EQ(e["segment"], 1);
    if (e["run"] == run1 && e["final"] == true) {
      ++finalsOfRun1;
      EXPECT_EQ(e["text"], "first words final");
    }
    if (e["run"] == run2) {
      ++updatesOfRun2;
      EXPECT_EQ(e["text"], "second words");
    }
  }
  EXPECT_EQ(finalsOfRun1, 1);
  EXPECT_EQ(updatesOfRun2, 1);
  ASSERT_TRUE(eventually([&] {
    const auto codes = liveCodes();
    return std::count(codes.begin(), codes.end(), "stopped") == 1;
  }));
  stopRecording();
}

}  // namespace
}  // namespace TevAudio
