#include <gtest/gtest.h>

#include <cmath>

#include "audio/live/analyzer_backend.h"
#include "audio/live/recognizer_backend.h"
#include "fake_engines.h"

namespace TevAudio {
namespace {

using testing_support::FakeAnalyzer;
using testing_support::FakeRecognizer;
using testing_support::ManualScheduler;

std::shared_ptr<const LiveAudioBuffer> tone(double seconds, float amplitude = 0.3f) {
  auto buffer = std::make_shared<LiveAudioBuffer>(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < buffer->size(); ++i) {
    (*buffer)[i] = amplitude * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
  }
  return buffer;
}

struct RecognizerFixture {
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<std::vector<std::shared_ptr<FakeRecognizer::Task>>> tasks;
  std::shared_ptr<RecognizerBackend> backend;
  std::vector<LiveResult> results;
  std::vector<std::string> errors;

  RecognizerFixture() {
    auto recognizer = std::make_unique<FakeRecognizer>();
    tasks = recognizer->tasks;
    backend = RecognizerBackend::create(std::move(recognizer), scheduler);
    backend->setHandlers([this](const LiveResult& r) { results.push_back(r); },
                         [this](const std::string& m) { errors.push_back(m); });
  }
  ~RecognizerFixture() { scheduler->discard(); }
  void feed(double seconds, float amplitude = 0.3f, double block = 0.125) {
    for (double t = 0; t < seconds - 1e-9; t += block) backend->append(tone(block, amplitude));
    scheduler->runReady();
  }
};

TEST(RotationPolicyTest, Thresholds) {
  struct Case {
    double age;
    int64_t chars;
    double quiet;
    bool rotate;
  };
  const Case cases[] = {
      {50.0, 0, 0, true},  {49.9, 0, 0, false},  {1, 600, 0, true},      {1, 599, 0, false},
      {14.9, 0, 2, false}, {15.0, 0, 0.6, true}, {15.0, 0, 0.59, false}, {20, 0, 0.6, true},
  };
  const RotationPolicy policy;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.age << " " << c.chars << " " << c.quiet);
    EXPECT_EQ(policy.shouldRotate(c.age, c.chars, c.quiet), c.rotate);
  }
}

TEST(RecognizerBackendTest, RotatesAfterFifteenSecondsAtAPauseAndRetiresMissingFinals) {
  RecognizerFixture f;
  f.feed(14.0);
  ASSERT_EQ(f.tasks->size(), 1u);
  (*f.tasks)[0]->result("hello there", false);
  f.scheduler->runReady();
  ASSERT_EQ(f.results.size(), 1u);
  EXPECT_EQ(f.results[0], (LiveResult{0, "hello there", 0, 14.0, false}));
  f.feed(1.0, 0.0f);  // quiet, but only 15 s old once it ends
  EXPECT_EQ(f.tasks->size(), 1u);
  f.feed(0.125, 0.0f);  // 15 s old with a second of quiet: the next buffer starts key 1
  ASSERT_EQ(f.tasks->size(), 2u);
  EXPECT_TRUE((*f.tasks)[0]->ended);
  EXPECT_EQ((*f.tasks)[1]->audio.size(), 2000u);

  // The ended request never gives its final: 15 s later it is settled with its last text.
  f.scheduler->advance(14.9);
  EXPECT_EQ(f.results.size(), 1u);
  f.scheduler->advance(0.2);
  ASSERT_EQ(f.results.size(), 2u);
  EXPECT_EQ(f.results[1], (LiveResult{0, "hello there", 0, 14.0, true}));
  EXPECT_TRUE((*f.tasks)[0]->cancelled);
  // A late final of the settled request is ignored.
  (*f.tasks)[0]->result("hello there again", true);
  f.scheduler->runReady();
  EXPECT_EQ(f.results.size(), 2u);
}

TEST(RecognizerBackendTest, FinalOfTheCurrentRequestReplaysWhatFollowedItsLastWord) {
  RecognizerFixture f;
  f.feed(3.0);
  (*f.tasks)[0]->result("one two", true, {{"one", 0.5, 0.5}, {"two", 1.0, 1.0}});
  f.scheduler->runReady();
  ASSERT_EQ(f.results.size(), 1u);
  EXPECT_EQ(f.results[0], (LiveResult{0, "one two", 0.5, 2.0, true}));
  ASSERT_EQ(f.tasks->size(), 2u);
  EXPECT_EQ((*f.tasks)[1]->audio.size(), 16000u);  // 2.0 s to 3.0 s
  f.feed(0.5);
  (*f.tasks)[1]->result("three", false);
  f.scheduler->runReady();
  ASSERT_EQ(f.results.size(), 2u);
  EXPECT_EQ(f.results[1].key, 1);
  EXPECT_DOUBLE_EQ(f.results[1].localStart, 2.0);
  EXPECT_NEAR(f.results[1].localEnd, 3.5, 1e-9);
}

TEST(RecognizerBackendTest, FinishWaitsForLateFinalsUpToTheTimeout) {
  struct Case {
    const char* name;
    double finalAfter;  // < 0: never
    double completionBy;
    const char* finalText;
  };
  const Case cases[] = {{"late final", 1.0, 1.1, "late words"},
                        {"missing final", -1, 3.0, "partial words"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerFixture f;
    f.feed(2.0);
    (*f.tasks)[0]->result("partial words", false);
    bool completed = false;
    double completedAt = 0;
    f.backend->finish(3.0, [&] {
      completed = true;
      completedAt = f.scheduler->now();
    });
    const double start = f.scheduler->now();
    f.scheduler->runReady();
    EXPECT_TRUE((*f.tasks)[0]->ended);
    if (c.finalAfter >= 0) {
      f.scheduler->advance(c.finalAfter);
      (*f.tasks)[0]->result(c.finalText, true);
    }
    f.scheduler->advance(5);
    ASSERT_TRUE(completed);
    EXPECT_LE(completedAt - start, c.completionBy + 1e-6);
    ASSERT_FALSE(f.results.empty());
    EXPECT_TRUE(f.results.back().isFinal);
    EXPECT_EQ(f.results.back().text, c.finalText);
    EXPECT_EQ((*f.tasks)[0]->cancelled, c.finalAfter < 0);
    f.feed(1.0);  // no request after finish
    EXPECT_EQ(f.tasks->size(), 1u);
  }
}

TEST(RecognizerBackendTest, FinishWithoutRequestsCompletesAtOnce) {
  RecognizerFixture f;
  bool completed = false;
  f.backend->finish(3.0, [&] { completed = true; });
  f.scheduler->runReady();
  EXPECT_TRUE(completed);
}

TEST(RecognizerBackendTest, ErrorsEndTheRequestAndAreReportedAtMostEveryThirtySeconds) {
  RecognizerFixture f;
  f.feed(1.0);
  (*f.tasks)[0]->result("some words", false);
  (*f.tasks)[0]->error("tev.speech", 1);
  f.scheduler->runReady();
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0], "speech recognizer: it broke (tev.speech 1)");
  EXPECT_EQ(f.results.back(), (LiveResult{0, "some words", 0, 1.0, true}));

  struct Step {
    double after;
    std::size_t reports;
  };
  const Step steps[] = {{10, 1}, {20, 1}, {1.1, 2}};  // 10 s, 30 s, 31.1 s after the first
  for (const auto& s : steps) {
    f.scheduler->advance(s.after);
    f.feed(0.125);
    f.tasks->back()->error("tev.speech", 1);
    f.scheduler->runReady();
    EXPECT_EQ(f.errors.size(), s.reports);
  }
  EXPECT_EQ(f.tasks->size(), 4u);  // each error's next buffer opened a new request
}

TEST(RecognizerBackendTest, CancelStopsWithoutResults) {
  RecognizerFixture f;
  f.feed(1.0);
  (*f.tasks)[0]->result("words", false);
  f.scheduler->runReady();
  f.backend->cancel();
  f.scheduler->runReady();
  EXPECT_TRUE((*f.tasks)[0]->cancelled);
  (*f.tasks)[0]->result("words final", true);
  f.feed(1.0);
  f.scheduler->advance(20);
  EXPECT_EQ(f.results.size(), 1u);
  EXPECT_EQ(f.tasks->size(), 1u);
}

struct AnalyzerFixture {
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<FakeAnalyzer::Shared> stream = std::make_shared<FakeAnalyzer::Shared>();
  std::shared_ptr<AnalyzerBackend> backend;
  std::vector<LiveResult> results;
  std::vector<std::string> errors;

  AnalyzerFixture() {
    backend = AnalyzerBackend::start(
        [this](tev::speech::AnalyzerCallbacks callbacks) {
          stream->callbacks = std::move(callbacks);
          return std::make_unique<FakeAnalyzer>(stream);
        },
        scheduler);
    backend->setHandlers([this](const LiveResult& r) { results.push_back(r); },
                         [this](const std::string& m) { errors.push_back(m); });
  }
  ~AnalyzerFixture() { scheduler->discard(); }
  void result(const std::string& text, bool isFinal, std::vector<tev::speech::WordSegment> runs,
              double rangeStart = 0, double rangeEnd = 0) {
    stream->callbacks.on_result({text, std::move(runs), rangeStart, rangeEnd, isFinal});
  }
};

TEST(AnalyzerBackendTest, KeysGrowAfterEachFinal) {
  AnalyzerFixture f;
  f.result("one", false, {});
  f.result("one two", false, {});
  f.result("one two.", true, {});
  f.result("three", false, {});
  ASSERT_EQ(f.results.size(), 4u);
  const int64_t keys[] = {0, 0, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f.results[i].key, keys[i]);
}

TEST(AnalyzerBackendTest, ResultTimes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    tev::speech::AnalyzerResult result;
    double start, end;
  };
  const Case cases[] = {
      {"runs", {"a b", {{"a", 1.2, 0.7}, {"b", 1.9, 0.7}}, 0, 9, false}, 1.2, 2.6},
      {"no runs: own range", {"a", {}, 3, 4, false}, 3, 4},
      {"non-finite run skipped", {"a", {{"a", inf, 1}, {"b", 2, 1}}, 0, 9, false}, 2, 3},
      {"non-finite range", {"a", {}, -inf, inf, false}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [start, end] = AnalyzerBackend::resultTimes(c.result);
    EXPECT_NEAR(start, c.start, 1e-9);
    EXPECT_NEAR(end, c.end, 1e-9);
  }
}

TEST(AnalyzerBackendTest, FinishWaitsForTheStreamOrCutsItShort) {
  struct Case {
    const char* name;
    double timeout;
    double endAfter;  // < 0: the stream never ends by itself
    double completedAt;
    bool cancelled;
  };
  const Case cases[] = {{"ends after 1 s", 3.0, 1.0, 1.0, false},
                        {"cut at 3 s", 3.0, -1, 3.0, true},
                        {"timeout 0 waits 0.1 s", 0, -1, 0.1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerFixture f;
    f.backend->append(tone(0.5));
    EXPECT_EQ(f.stream->audio.size(), 8000u);
    const double start = f.scheduler->now();
    double completedAt = -1;
    f.backend->finish(c.timeout, [&] { completedAt = f.scheduler->now() - start; });
    EXPECT_TRUE(f.stream->finished);
    f.backend->append(tone(0.5));  // dropped after finish
    EXPECT_EQ(f.stream->audio.size(), 8000u);
    if (c.endAfter >= 0) {
      f.scheduler->advance(c.endAfter);
      f.result("last words", true, {});
      f.stream->end(tev::speech::AnalyzerCallbacks::End::Finished);
    }
    f.scheduler->advance(5);
    EXPECT_NEAR(completedAt, c.completedAt, 1e-9);
    EXPECT_EQ(f.stream->cancelled, c.cancelled);
  }
}

TEST(AnalyzerBackendTest, FailureIsReportedAndCancelIsSilent) {
  AnalyzerFixture f;
  f.stream->end(tev::speech::AnalyzerCallbacks::End::Failed, "decoder lost");
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0], "speech analyzer: decoder lost");
  bool completed = false;
  f.backend->finish(3, [&] { completed = true; });  // the stream is over already
  EXPECT_TRUE(f.stream->ended);
  EXPECT_TRUE(completed);

  AnalyzerFixture g;
  g.backend->cancel();
  EXPECT_TRUE(g.stream->cancelled);
  g.backend->append(tone(0.1));
  EXPECT_TRUE(g.stream->audio.empty());
  EXPECT_TRUE(g.errors.empty());
}

}  // namespace
}  // namespace TevAudio
