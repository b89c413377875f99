#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>

#include "audio/core/segment_manifest.h"
#include "recorder_fixture.h"

namespace TevAudio::testing {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// Each case sets up a situation in which several refusals could apply; the first test in the
// recorder's order decides.
TEST_F(RecorderFixture, StartCodesFollowTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(RecorderFixture&, const std::filesystem::path&)> arrange;
    int32_t code;
    bool directoryCreated;
  };
  const std::vector<Case> cases = {
      {"denied beats a directory already recorded",
       [](RecorderFixture& f, const std::filesystem::path& d) {
         f.system->setPermission(tev::audio::MicPermission::Denied);
         writeFile(d / "segments.jsonl", "{}\n");
       },
       kMicDenied, true},
      {"denied creates no directory",
       [](RecorderFixture& f, const std::filesystem::path&) {
         f.system->setPermission(tev::audio::MicPermission::Denied);
       },
       kMicDenied, false},
      {"undetermined",
       [](RecorderFixture& f, const std::filesystem::path&) {
         f.system->setPermission(tev::audio::MicPermission::NotDetermined);
       },
       kMicUndetermined, false},
      {"a regular file is no directory",
       [](RecorderFixture&, const std::filesystem::path& d) { writeFile(d, "x"); },
       kDirectoryUnusable, true},
      {"a non-empty manifest is a recording",
       [](RecorderFixture&, const std::filesystem::path& d) {
         writeFile(d / "segments.jsonl", "{}\n");
       },
       kAlreadyRecorded, true},
      {"a system segment is a recording",
       [](RecorderFixture&, const std::filesystem::path& d) {
         writeFile(d / "system" / "000001.m4a", "");
       },
       kAlreadyRecorded, true},
      {"an already recorded directory beats a missing microphone",
       [](RecorderFixture& f, const std::filesystem::path& d) {
         f.system->setDefaultInput(std::nullopt);
         writeFile(d / "mic" / "000003.m4a", "");
       },
       kAlreadyRecorded, true},
      {"no microphone",
       [](RecorderFixture& f, const std::filesystem::path&) {
         f.system->setDefaultInput(std::nullopt);
       },
       kMicFailed, true},
      {"a failing microphone stream",
       [](RecorderFixture& f, const std::filesystem::path&) { f.system->failInputStarts(1); },
       kMicFailed, true},
      {"an empty manifest and empty track folders are no recording",
       [](RecorderFixture&, const std::filesystem::path& d) {
         writeFile(d / "segments.jsonl", "");
         std::filesystem::create_directories(d / "mic");
         std::filesystem::create_directories(d / "system");
       },
       kDone, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeRecorder(tev::audio::FakeSettings::standard());
    const std::filesystem::path d = root / ("case" + std::to_string(index++)) / "session";
    c.arrange(*this, d);
    takeEvents();
    EXPECT_EQ(recorder->start(d.string(), true), c.code);
    EXPECT_EQ(std::filesystem::exists(d), c.directoryCreated);
    const auto queued = codes(takeEvents());
    if (c.code == kDone) {
      EXPECT_EQ(recorder->state(), RecorderState::recording);
      EXPECT_EQ(recorder->start(d.string(), true), kSessionExists);
      EXPECT_EQ(recorder->stop(), kDone);
    } else {
      EXPECT_EQ(recorder->state(), RecorderState::idle);
      if (c.code == kMicFailed) {
        EXPECT_EQ(queued, std::vector<std::string>{"error/mic_failed"});
      } else {
        EXPECT_TRUE(queued.empty());
      }
    }
  }
}

TEST_F(RecorderFixture, AMicrophoneWithNoUsableFormatSaysWhatItReads) {
  const auto input = system->defaultInputDevice();
  ASSERT_TRUE(input);
  system->setInputFormat(*input, 0, 0);
  EXPECT_EQ(recorder->start(dir("s"), true), kMicFailed);
  const auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, "mic_failed: input device has no usable format (0.0 Hz, 0 ch)");
}

TEST_F(RecorderFixture, FailedMicrophoneStartClosesEverythingAndStopsTheClock) {
  system->setDefaultInput(std::nullopt);
  const std::string session = dir("s");
  EXPECT_EQ(recorder->start(session, true), kMicFailed);
  const auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, "mic_failed: no input device");
  EXPECT_EQ(system->runningMonitorStreams(), 0);
  EXPECT_EQ(system->listenerCount(), 0);
  // Left behind: an empty manifest and empty track folders, which a later start accepts.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(session) / "segments.jsonl"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(session) / "mic"));
  // The refused start's timeline does not go on counting.
  const double first = recorder->elapsedSeconds();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorder->elapsedSeconds(), first);
  system->setDefaultInput("mic");
  EXPECT_EQ(recorder->start(session, true), kDone);
  EXPECT_EQ(recorder->stop(), kDone);
}

// What an operation throws on the state queue (a thread or an allocation that cannot be had deep
// inside) comes back as its error code; the recording is closed with its audio kept.
TEST_F(RecorderFixture, AnExceptionInsideAnOperationClosesTheRecordingInsteadOfEndingTheProcess) {
  struct Case {
    const char* name;
    tev::audio::FakeCall call;
    std::function<void()> raise;
    double recordFirst;  // seconds recorded before the operation; 0: the operation is the start
    std::function<int32_t(Recorder&, const std::string&)> operation;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"a thread that cannot be made during a start", tev::audio::FakeCall::IsBuiltInSpeaker,
       [] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); }, 0,
       [](Recorder& r, const std::string& d) { return r.start(d, true); }, kMicFailed},
      {"an allocation that fails during a stop", tev::audio::FakeCall::RemoveListener,
       [] { throw std::bad_alloc(); }, 2.0,
       [](Recorder& r, const std::string&) { return r.stop(); }, kNoSession},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = dir(c.name);
    if (c.recordFirst > 0) {
      ASSERT_EQ(recorder->start(session, true), kDone);
      record(c.recordFirst);
    }
    takeEvents();
    system->throwOn(c.call, 1, c.raise);
    EXPECT_EQ(c.operation(*recorder, session), c.code);
    EXPECT_EQ(recorder->state(), RecorderState::idle);
    const auto queued = takeEvents();
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(codes(queued).back(), "state/idle");
    const auto failure = queued[queued.size() - 2];
    EXPECT_EQ(failure.type + "/" + failure.code, "error/internal");
    EXPECT_EQ(failure.message.rfind("recording stopped: ", 0), 0u) << failure.message;
    EXPECT_EQ(system->runningInputStreams() + system->runningMonitorStreams(), 0);
    EXPECT_EQ(system->listenerCount(), 0);
    // Every open segment was closed and listed.
    std::ifstream in(std::filesystem::path(session) / "segments.jsonl");
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const auto records = readSegmentManifest(content);
    EXPECT_EQ(records.size(), c.recordFirst > 0 ? 2u : 0u);
    for (const auto& record : records) {
      // The system track runs on the clock until the stop, which takes longer on a busy machine.
      EXPECT_GE(record.durationMs, c.recordFirst * 1000 - 50) << record.file;
      EXPECT_LT(record.durationMs, c.recordFirst * 1000 + 1000) << record.file;
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(session) / record.file));
    }
    // The recorder goes on working.
    ASSERT_EQ(recorder->start(dir(std::string(c.name) + " after"), true), kDone);
    EXPECT_EQ(recorder->stop(), kDone);
    takeEvents();
  }
}

TEST_F(RecorderFixture, PauseResumeStopFollowTheStateTable) {
  struct Step {
    const char* operation;
    int32_t code;
    RecorderState state;
    std::vector<std::string> events;
  };
  const std::vector<Step> steps = {
      {"pause", kNoSession, RecorderState::idle, {}},
      {"resume", kNoSession, RecorderState::idle, {}},
      {"stop", kNoSession, RecorderState::idle, {}},
      {"start", kDone, RecorderState::recording, {"state/recording"}},
      {"resume", kDone, RecorderState::recording, {}},
      {"pause", kDone, RecorderState::paused, {"state/paused"}},
      {"pause", kDone, RecorderState::paused, {}},
      {"start", kSessionExists, RecorderState::paused, {}},
      {"resume", kDone, RecorderState::recording, {"state/recording"}},
      {"pause", kDone, RecorderState::paused, {"state/paused"}},
      {"stop", kDone, RecorderState::idle, {"state/idle"}},
      {"stop", kNoSession, RecorderState::idle, {}},
  };
  const std::string session = dir("s");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.operation);
    const std::string operation = step.operation;
    int32_t code = -1;
    if (operation == "start") code = recorder->start(session, false);
    if (operation == "pause") code = recorder->pause();
    if (operation == "resume") code = recorder->resume();
    if (operation == "stop") code = recorder->stop();
    EXPECT_EQ(code, step.code);
    EXPECT_EQ(recorder->state(), step.state);
    EXPECT_EQ(codes(takeEvents()), step.events);
  }
}

TEST_F(RecorderFixture, LevelsOnlyWhileRecording) {
  double mic = 0, sys = 0;
  recorder->levels(&mic, &sys);
  EXPECT_EQ(mic, -160.0);
  EXPECT_EQ(sys, -160.0);
  ASSERT_EQ(recorder->start(dir("s"), true), kDone);
  system->pump(0.2);
  recorder->levels(&mic, &sys);
  // The fake microphone's sine of amplitude 0.25 has an rms of 0.25 / sqrt(2): -12.04 dBFS.
  EXPECT_NEAR(mic, 20 * std::log10(0.25 / std::sqrt(2.0)), 1.0);
  EXPECT_EQ(sys, -160.0) << "the fake output plays zeros";
  recorder->levels(nullptr, nullptr);
  ASSERT_EQ(recorder->pause(), kDone);
  recorder->levels(&mic, &sys);
  EXPECT_EQ(mic, -160.0);
  ASSERT_EQ(recorder->stop(), kDone);
}

TEST_F(RecorderFixture, ResumeWithAFailingMicrophoneStaysPausedWithTheClockStopped) {
  ASSERT_EQ(recorder->start(dir("s"), false), kDone);
  ASSERT_EQ(recorder->pause(), kDone);
  takeEvents();
  system->failInputStarts(1);
  EXPECT_EQ(recorder->resume(), kMicFailed);
  EXPECT_EQ(recorder->state(), RecorderState::paused);
  EXPECT_EQ(codes(takeEvents()), std::vector<std::string>{"error/mic_failed"});
  const double elapsed = recorder->elapsedSeconds();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorder->elapsedSeconds(), elapsed);
  EXPECT_EQ(recorder->resume(), kDone);
  EXPECT_EQ(recorder->stop(), kDone);
}

TEST_F(RecorderFixture, ThirtyFiveSecondsMakeAFullAndAPartialSegmentPerTrack) {
  const std::filesystem::path session = dir("s");
  ASSERT_EQ(recorder->start(session.string(), true), kDone);
  record(35);
  ASSERT_EQ(recorder->stop(), kDone);
  std::ifstream in(session / "segments.jsonl");
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto records = readSegmentManifest(content);
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    SCOPED_TRACE(record.file);
    EXPECT_TRUE(std::filesystem::exists(session / record.file));
    EXPECT_EQ(record.sampleRate, 48000);
    if (record.index == 1) {
      EXPECT_EQ(record.frames, 1'440'000);
      EXPECT_EQ(record.durationMs, 30'000);
    } else {
      EXPECT_EQ(record.index, 2);
      if (record.track == "mic") {
        EXPECT_NEAR(static_cast<double>(record.frames), 240'000, 480);
      } else {
        // The system track's line starts when its capture does, a moment before the fake's
        // first frame, and runs on the clock until the stop: those moments are silence around
        // the 35 pumped seconds, longer on a busy machine.
        EXPECT_GE(record.frames, 240'000 - 480);
        EXPECT_LE(record.frames, 240'000 + 48'000);
      }
    }
  }
  const auto queued = codes(takeEvents());
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "segment/closed"), 4);
  EXPECT_EQ(queued.back(), "state/idle");
}

}  // namespace
}  // namespace TevAudio::testing
