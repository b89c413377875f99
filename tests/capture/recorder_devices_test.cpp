#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "recorder_fixture.h"

namespace TevAudio::testing {
namespace {

using tev::audio::DeviceEvent;
using tev::audio::DeviceEventKind;

class RecorderDevices : public RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    auto settings = tev::audio::FakeSettings::standard();
    settings.inputs.push_back(fakeDevice("usb", "USB Microphone", 44100, 2));
    auto headphones = fakeDevice("headphones", "Headphones", 48000, 2);
    headphones.signal.kind = tev::audio::FakeSignal::Kind::Zeros;
    settings.outputs.push_back(headphones);
    auto builtIn = fakeDevice("builtin", "Built-in Output", 48000, 2);
    builtIn.builtInSpeaker = true;
    builtIn.hasDataSource = true;
    settings.outputs.push_back(builtIn);
    makeRecorder(settings);
    ASSERT_EQ(recorder->start(dir("s"), true), kDone);
    takeEvents();
  }

  void TearDown() override {
    if (recorder) static_cast<void>(recorder->stop());
    RecorderFixture::TearDown();
  }
};

TEST_F(RecorderDevices, ABurstOfInputChangesRunsOneCheckAfterTheLast) {
  const int before = system->inputStartAttempts();
  system->setDefaultInput("usb");
  advance(100ms);
  system->notify({DeviceEventKind::DefaultInputChanged, "usb", 0});
  advance(100ms);
  system->notify({DeviceEventKind::DefaultInputChanged, "usb", 0});
  advance(299ms);
  EXPECT_EQ(system->inputStartAttempts(), before) << "not before 0.3 s after the last change";
  advance(1ms);
  EXPECT_EQ(system->inputStartAttempts(), before + 1);
  advance(2s);
  EXPECT_EQ(system->inputStartAttempts(), before + 1);
  const auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].code, "input_device_changed");
  EXPECT_EQ(queued[0].message, "microphone is now USB Microphone");
}

TEST_F(RecorderDevices, InputChangedIsReportedOnlyForARealChange) {
  struct Case {
    const char* name;
    std::function<void(RecorderDevices&)> change;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"a change notice naming the device in use",
       [](RecorderDevices& f) {
         f.system->notify({DeviceEventKind::DefaultInputChanged, "mic", 0});
       },
       {}},
      {"a restart bringing back the same device and format",
       [](RecorderDevices& f) { f.system->triggerInputConfigurationChange(); },
       {}},
      {"the same device at another rate",
       [](RecorderDevices& f) { f.system->setInputFormat("mic", 44100, 1); },
       {"microphone is now Fake Microphone"}},
      {"another device",
       [](RecorderDevices& f) { f.system->setDefaultInput("usb"); },
       {"microphone is now USB Microphone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*this);
    advance(300ms);
    std::vector<std::string> messages;
    for (const auto& event : takeEvents()) {
      EXPECT_EQ(event.code, "input_device_changed");
      messages.push_back(event.message);
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(system->runningInputStreams(), 1);
  }
}

TEST_F(RecorderDevices, AFailingRestartBacksOffThenGivesUp) {
  system->failInputStarts(-1);
  system->triggerInputConfigurationChange();
  const int before = system->inputStartAttempts();
  advance(300ms);
  EXPECT_EQ(system->inputStartAttempts(), before + 1) << "the check's own attempt";
  // Retries 0.5, 1, 2 and 4 seconds after each failure.
  const std::vector<std::chrono::milliseconds> gaps = {500ms, 1000ms, 2000ms, 4000ms};
  for (size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE(i);
    advance(gaps[i] - 1ms);
    EXPECT_EQ(system->inputStartAttempts(), before + 1 + static_cast<int>(i));
    EXPECT_TRUE(takeEvents().empty()) << "a failure that is retried queues nothing";
    advance(1ms);
    EXPECT_EQ(system->inputStartAttempts(), before + 2 + static_cast<int>(i));
  }
  const auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].type, "error");
  EXPECT_EQ(queued[0].code, "mic_failed");
  EXPECT_EQ(queued[0].message.rfind("microphone stopped: mic_failed: ", 0), 0u)
      << queued[0].message;
  advance(60s);
  EXPECT_EQ(system->inputStartAttempts(), before + 5) << "nothing more until another change";
  EXPECT_EQ(recorder->state(), RecorderState::recording);
  // A later change starts the microphone again.
  system->failInputStarts(0);
  system->setDefaultInput("usb");
  advance(300ms);
  EXPECT_EQ(system->runningInputStreams(), 1);
}

TEST_F(RecorderDevices, AnAllocationThatFailsDuringAMicrophoneRestartIsRetried) {
  system->throwOn(tev::audio::FakeCall::OpenInput, 1, [] { throw std::bad_alloc(); });
  system->triggerInputConfigurationChange();
  advance(300ms);
  EXPECT_EQ(system->runningInputStreams(), 0);
  EXPECT_TRUE(takeEvents().empty()) << "a failure that is retried queues nothing";
  advance(500ms);
  EXPECT_EQ(system->runningInputStreams(), 1);
  EXPECT_EQ(recorder->state(), RecorderState::recording);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(RecorderDevices, AStopCancelsAPendingRetryAndLeavesNoListener) {
  system->failInputStarts(-1);
  system->triggerInputConfigurationChange();
  advance(300ms);
  const int attempts = system->inputStartAttempts();
  ASSERT_EQ(recorder->stop(), kDone);
  EXPECT_EQ(system->listenerCount(), 0);
  advance(10s);
  EXPECT_EQ(system->inputStartAttempts(), attempts);
  system->setDefaultOutput("headphones");
  system->setDefaultInput("usb");
  advance(1s);
  EXPECT_EQ(codes(takeEvents()), std::vector<std::string>{"state/idle"});
}

TEST_F(RecorderDevices, OutputChangesRebuildTheSystemCaptureAndWarnAboutTheSpeaker) {
  system->setDefaultOutput("headphones");
  advance(300ms);
  system->setDefaultOutput("builtin");
  advance(300ms);
  const auto queued = takeEvents();
  std::vector<std::string> messages;
  for (const auto& event : queued) messages.push_back(event.code + ": " + event.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "output_device_changed: output is now Headphones",
                          "output_device_changed: output is now Built-in Output",
                          std::string("speaker_mode: ") + Recorder::kSpeakerWarning,
                      }));
  EXPECT_EQ(system->runningMonitorStreams(), 1);
  // The data source moves between the speaker and another port: one warning per move into it.
  // Each check reads the port in use when it runs, so let each one run.
  for (const bool speaker : {false, true, true, false, true}) {
    system->setBuiltInSpeaker("builtin", speaker);
    recorder->sync();
  }
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"warning/speaker_mode", "warning/speaker_mode"}));
}

TEST_F(RecorderDevices, AnOutputChangeWhilePausedWaitsForTheResume) {
  ASSERT_EQ(recorder->pause(), kDone);
  EXPECT_EQ(system->runningMonitorStreams(), 0);
  system->setDefaultOutput("headphones");
  advance(300ms);
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"state/paused", "warning/output_device_changed"}));
  EXPECT_EQ(system->runningMonitorStreams(), 0);
  ASSERT_EQ(recorder->resume(), kDone);
  EXPECT_EQ(system->runningMonitorStreams(), 1);
}

TEST_F(RecorderDevices, OnlyARateChangeAboveHalfAHertzRestartsTheSystemCapture) {
  system->setDefaultOutput("headphones");  // 48 kHz
  advance(300ms);
  takeEvents();
  struct Case {
    double rate;
    bool restarts;
  };
  for (const Case c : {Case{48000.3, false}, Case{44100, true}}) {
    SCOPED_TRACE(c.rate);
    const int before = system->monitorStartAttempts();
    system->setOutputRate("headphones", c.rate);
    system->setOutputRate("headphones", c.rate);  // a burst: one restart
    advance(299ms);
    EXPECT_EQ(system->monitorStartAttempts(), before);
    advance(1ms);
    EXPECT_EQ(system->monitorStartAttempts(), before + (c.restarts ? 1 : 0));
    EXPECT_EQ(system->runningMonitorStreams(), 1);
    EXPECT_TRUE(takeEvents().empty());
  }
}

// The fixture's default output, as the fake sound system has it.
tev::audio::FakeDevice standardSpeaker() {
  auto speaker = fakeDevice("speaker", "Fake Output", 44100, 2);
  speaker.signal.kind = tev::audio::FakeSignal::Kind::Zeros;
  return speaker;
}

// The server's loss ends the system capture: a warning, and a rebuild 0.3 s later. A rebuild that
// cannot start at all (the server is back before its output device is) is tried again after the
// back-off; one that keeps failing is given up with a warning, and an output change builds it
// again.
TEST_F(RecorderDevices, ALostSystemCaptureWarnsAndIsRebuiltWithBackOff) {
  const std::string stopped =
      "system_audio_unavailable: the output capture stopped; recording microphone only";
  // The output is back between the first rebuild and the second.
  system->loseServer();
  system->removeDevice("speaker");
  advance(0ms);
  auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].type, "warning");
  EXPECT_EQ(queued[0].message, stopped);
  EXPECT_EQ(system->runningMonitorStreams(), 0) << "the failed stream is let go at once";
  advance(300ms);
  system->addDevice(standardSpeaker(), true);
  advance(499ms);
  EXPECT_EQ(system->runningMonitorStreams(), 0) << "the second rebuild waits for its back-off";
  advance(1ms);
  EXPECT_EQ(system->runningMonitorStreams(), 1);
  EXPECT_EQ(codes(takeEvents()), std::vector<std::string>{"warning/capture_resumed"})
      << "a failure that is retried queues nothing; the page hears that the track is back";

  // Every rebuild fails: tried after 0.3 s, then 0.5, 1, 2 and 4 s after each failure, then
  // the warning with the last failure.
  system->loseServer();
  system->removeDevice("speaker");
  advance(300ms);
  EXPECT_EQ(codes(takeEvents()), std::vector<std::string>{"warning/system_audio_unavailable"});
  advance(7499ms);
  EXPECT_TRUE(takeEvents().empty());
  advance(1ms);
  queued = takeEvents();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].code, "system_audio_unavailable");
  EXPECT_EQ(queued[0].message, "no default output device");
  advance(60s);
  EXPECT_TRUE(takeEvents().empty()) << "nothing more until another change";
  EXPECT_EQ(recorder->state(), RecorderState::recording);
  EXPECT_EQ(system->runningInputStreams(), 1) << "the microphone records throughout";
  // An output change builds it again.
  system->addDevice(standardSpeaker(), true);
  system->setDefaultOutput("headphones");
  advance(300ms);
  EXPECT_EQ(system->runningMonitorStreams(), 1);
}

TEST_F(RecorderDevices, TheServersReturnStartsBothCapturesAgainAfterTheyGaveUp) {
  // The outage takes the microphone and the output with it.
  system->failInputStarts(-1);
  system->loseServer();
  system->removeDevice("speaker");
  advance(60s);
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"warning/system_audio_unavailable", "error/mic_failed",
                                      "warning/system_audio_unavailable"}))
      << "both gave up";
  ASSERT_EQ(system->runningInputStreams(), 0);
  ASSERT_EQ(system->runningMonitorStreams(), 0);

  // Back, but not yet able to open anything: one fresh round of retries, whose last failure
  // is reported once.
  system->restoreServer();
  advance(60s);
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"error/mic_failed", "warning/system_audio_unavailable"}));

  // Back for good, while the retries of a shorter outage are still pending: both run again at
  // once, the page hears it, and the pending retries start nothing more.
  system->loseServer();
  advance(300ms);
  takeEvents();
  system->failInputStarts(0);
  system->addDevice(standardSpeaker(), true);
  system->restoreServer();
  advance(0ms);
  EXPECT_EQ(system->runningInputStreams(), 1);
  EXPECT_EQ(system->runningMonitorStreams(), 1);
  auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].code, "capture_resumed");
  EXPECT_EQ(queued[0].json["track"], "mic");
  EXPECT_EQ(queued[0].message, "recording the microphone again");
  EXPECT_EQ(queued[1].code, "capture_resumed");
  EXPECT_EQ(queued[1].json["track"], "system");
  EXPECT_EQ(queued[1].message, "recording other apps' audio again");
  const int inputs = system->inputStartAttempts();
  const int monitors = system->monitorStartAttempts();
  advance(60s);
  EXPECT_EQ(system->inputStartAttempts(), inputs);
  EXPECT_EQ(system->monitorStartAttempts(), monitors);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(recorder->state(), RecorderState::recording);
}

TEST_F(RecorderDevices, TheDefaultDevicesComingBackStartCapturesThatGaveUp) {
  system->failInputStarts(-1);
  system->loseServer();
  advance(0ms);
  // Every rebuild of the system capture fails in the sound system itself, on the same output.
  int rebuilds = 0;
  system->throwOn(tev::audio::FakeCall::PlaybackStreams, 5, [&rebuilds] {
    ++rebuilds;
    throw std::bad_alloc();
  });
  advance(60s);
  EXPECT_EQ(rebuilds, 5);
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"warning/system_audio_unavailable", "error/mic_failed",
                                      "warning/system_audio_unavailable"}))
      << "both gave up";
  EXPECT_EQ(system->runningMonitorStreams(), 0);
  system->failInputStarts(0);
  // The server tells of its default devices (the same ones) appearing again.
  system->notify({DeviceEventKind::DefaultInputChanged, "mic", 0});
  system->notify({DeviceEventKind::DefaultOutputChanged, "speaker", 0});
  advance(300ms);
  EXPECT_EQ(system->runningInputStreams(), 1);
  EXPECT_EQ(system->runningMonitorStreams(), 1);
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"warning/capture_resumed", "warning/capture_resumed"}));
}

TEST_F(RecorderDevices, APausedRecordingLeavesTheServersReturnToItsResume) {
  system->failInputStarts(-1);
  system->loseServer();
  advance(60s);
  ASSERT_EQ(recorder->pause(), kDone);
  system->failInputStarts(0);
  const int before = system->inputStartAttempts();
  system->restoreServer();
  advance(1s);
  EXPECT_EQ(system->inputStartAttempts(), before);
  takeEvents();
  ASSERT_EQ(recorder->resume(), kDone);
  EXPECT_EQ(system->runningInputStreams(), 1);
  EXPECT_EQ(codes(takeEvents()),
            (std::vector<std::string>{"warning/capture_resumed", "state/recording"}));
}

// The system capture follows the streams on a queue of its own.
bool eventually(const std::function<bool()>& done, std::chrono::seconds within = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(RecorderDevices, AStreamIdHandedToAnotherProgramIsJudgedAgain) {
  // PipeWire gives the ids of ended streams to new ones: a program's stream may get the id that
  // this process's own stream had.
  const tev::audio::PlaybackStream own{7, "speaker", static_cast<int32_t>(::getpid())};
  const tev::audio::PlaybackStream other{7, "speaker", 1};
  struct Case {
    const char* name;
    bool endsBetween;
  };
  for (const Case c : {Case{"after our stream ended", true}, Case{"at once", false}}) {
    SCOPED_TRACE(c.name);
    system->setPlaybackStreams(std::vector{own});
    ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 0; }))
        << "this process's own sound is left out";
    if (c.endsBetween) {
      const int listings = system->playbackListings();
      system->setPlaybackStreams(std::vector<tev::audio::PlaybackStream>{});
      ASSERT_TRUE(eventually([&] { return system->playbackListings() > listings; }));
    }
    system->setPlaybackStreams(std::vector{other});
    EXPECT_TRUE(eventually([&] { return system->runningMonitorStreams() == 1; }));
  }
}

// One program's stream that cannot be captured is left out for a moment, not the others: the
// capture goes on with them and tries that one again after the back-off, quietly.
TEST_F(RecorderDevices, AStreamThatCannotBeCapturedLeavesTheOthersRecorded) {
  const std::vector<tev::audio::PlaybackStream> streams = {{11, "speaker", 1}, {12, "speaker", 1}};
  struct Case {
    const char* name;
    bool atStart;
  };
  for (const Case c : {Case{"while recording", false}, Case{"at the start", true}}) {
    SCOPED_TRACE(c.name);
    if (c.atStart) {
      ASSERT_EQ(recorder->stop(), kDone);
      system->setPlaybackStreams(streams);
    }
    const int before = system->monitorStartAttempts();
    system->failMonitorStarts(1);
    if (c.atStart) {
      ASSERT_EQ(recorder->start(dir("two"), true), kDone);
    } else {
      system->setPlaybackStreams(streams);
    }
    ASSERT_TRUE(eventually([&] { return system->monitorStartAttempts() >= before + 2; }));
    EXPECT_EQ(system->runningMonitorStreams(), 1) << "the other stream is recorded";
    EXPECT_TRUE(eventually([&] { return system->runningMonitorStreams() == 2; }))
        << "the skipped stream is tried again";
    EXPECT_EQ(system->monitorStartAttempts(), before + 3);
    for (const auto& event : takeEvents()) {
      EXPECT_NE(event.code, "system_audio_unavailable") << event.message;
    }
    EXPECT_EQ(recorder->state(), RecorderState::recording);
  }
}

// The server ends a capture while its program plays on: it is opened again after the back-off,
// and the recording goes on.
TEST_F(RecorderDevices, ACaptureTheServerEndsIsOpenedAgain) {
  int before = system->monitorStartAttempts();
  system->setPlaybackStreams(std::vector<tev::audio::PlaybackStream>{{21, "speaker", 1}});
  ASSERT_TRUE(eventually([&] {
    return system->monitorStartAttempts() == before + 1 && system->runningMonitorStreams() == 1;
  }));
  before = system->monitorStartAttempts();
  system->triggerMonitorConfigurationChange();
  ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 0; }));
  EXPECT_TRUE(eventually([&] { return system->runningMonitorStreams() == 1; }));
  EXPECT_EQ(system->monitorStartAttempts(), before + 1);
  for (const auto& event : takeEvents()) {
    EXPECT_NE(event.code, "system_audio_unavailable") << event.message;
  }
}

// A server that lists a new stream before it knows its process and names the process a moment
// later: the capture opened for it goes on, unless the process is this one.
TEST_F(RecorderDevices, AStreamWhoseProcessIsNamedLaterKeepsItsCapture) {
  struct Case {
    const char* name;
    int32_t pid;
    int running;  // captures afterwards, the other stream's included
  };
  uint64_t id = 30;
  for (const Case c : {Case{"another program", 4343, 2}, Case{"this process", ::getpid(), 1}}) {
    SCOPED_TRACE(c.name);
    const tev::audio::PlaybackStream unnamed{++id, "speaker", -1};
    const int first = system->monitorStartAttempts();
    system->setPlaybackStreams(std::vector{unnamed});
    ASSERT_TRUE(eventually([&] {
      return system->monitorStartAttempts() == first + 1 && system->runningMonitorStreams() == 1;
    }));
    const int before = system->monitorStartAttempts();
    const tev::audio::PlaybackStream named{unnamed.id, "speaker", c.pid};
    system->setPlaybackStreams(std::vector{named});
    // A second program after it: once its capture was opened, the naming was followed too.
    system->setPlaybackStreams(
        std::vector{named, tev::audio::PlaybackStream{++id, "speaker", 5151}});
    ASSERT_TRUE(eventually([&] { return system->monitorStartAttempts() > before; }));
    EXPECT_TRUE(eventually([&] { return system->runningMonitorStreams() == c.running; }));
    EXPECT_EQ(system->monitorStartAttempts(), before + 1) << "only the second program's";
    system->setPlaybackStreams(std::vector<tev::audio::PlaybackStream>{});
    ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 0; }));
  }
}

// The server may end a stream's capture now and then over a long call: the capture is opened
// again each time, and only one that the server keeps ending soon after it opens is given up.
TEST_F(RecorderDevices, OnlyACaptureTheServerKeepsEndingIsGivenUp) {
  struct Case {
    const char* name;
    double secondsBetween;  // of audio delivered between the endings
    bool givenUp;
  };
  uint64_t id = 60;
  for (const Case c : {Case{"five endings spread over a long recording", 60, false},
                       Case{"five endings in quick succession", 1, true}}) {
    SCOPED_TRACE(c.name);
    takeEvents();
    const tev::audio::PlaybackStream stream{++id, "builtin", 6060};
    system->setPlaybackStreams(std::vector{stream});
    ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 1; }));
    for (int ending = 1; ending <= 5; ++ending) {
      SCOPED_TRACE(ending);
      record(c.secondsBetween);
      const int before = system->monitorStartAttempts();
      system->triggerMonitorConfigurationChange();
      if (c.givenUp && ending == 5) break;
      ASSERT_TRUE(eventually(
          [&] {
            return system->monitorStartAttempts() == before + 1 &&
                   system->runningMonitorStreams() == 1;
          },
          10s))
          << "opened again";
    }
    std::vector<Event> queued;
    const auto reported = [&] {
      for (auto& event : takeEvents()) queued.push_back(std::move(event));
      return std::any_of(queued.begin(), queued.end(),
                         [](const Event& e) { return e.code == "system_stream_unavailable"; });
    };
    if (c.givenUp) {
      ASSERT_TRUE(eventually(reported, 10s));
      EXPECT_EQ(system->runningMonitorStreams(), 0);
    } else {
      EXPECT_FALSE(reported());
      EXPECT_EQ(system->runningMonitorStreams(), 1);
    }
    EXPECT_EQ(recorder->state(), RecorderState::recording);
  }
}

// Programs that play short sounds over and over change the list of streams far faster than it
// can be read: news that comes while a reading waits joins it, so the follower never falls
// behind and a stop does not wait for a queue of stale readings.
TEST_F(RecorderDevices, ABurstOfStreamChangesIsReadOnceAfterTheReadingUnderWay) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  system->throwOn(tev::audio::FakeCall::PlaybackStreams, 1, [&entered, released] {
    entered.set_value();
    released.wait();
  });
  const int before = system->playbackListings();
  system->notify({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a reading is under way";
  for (int i = 0; i < 200; ++i) system->notify({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  release.set_value();
  ASSERT_TRUE(eventually([&] { return system->playbackListings() >= before + 2; }));
  ASSERT_EQ(recorder->stop(), kDone);
  EXPECT_EQ(system->playbackListings(), before + 2)
      << "the reading under way, and one for all that came meanwhile";
}

// A listing the server does not answer says nothing of the streams: their captures go on, and
// the next news is read again.
TEST_F(RecorderDevices, AnUnansweredListingLeavesTheCapturesRunning) {
  const std::vector<tev::audio::PlaybackStream> streams = {{31, "speaker", 1}, {32, "speaker", 1}};
  system->setPlaybackStreams(streams);
  ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 2; }));
  const int before = system->playbackListings();
  const int starts = system->monitorStartAttempts();
  system->failPlaybackListings(1);
  system->notify({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  ASSERT_TRUE(eventually([&] { return system->playbackListings() > before; }));
  system->setPlaybackStreams(streams);
  ASSERT_TRUE(eventually([&] { return system->playbackListings() > before + 1; }));
  EXPECT_EQ(system->runningMonitorStreams(), 2);
  EXPECT_EQ(system->monitorStartAttempts(), starts) << "no capture was ended and opened again";
}

// The only playing stream cannot be captured at first (the server did not answer in time, or its
// connection was not ready): the system capture stays up and records it from its retry on, at a
// recording's start, a resume and an output change alike, without a warning.
TEST_F(RecorderDevices, TheOnlyStreamFailingOnceIsRecordedFromItsRetry) {
  // Each case makes the next start of a capture fail once, and answers the attempts made before.
  struct Case {
    const char* name;
    std::function<int()> trigger;
  };
  const auto failNext = [&] {
    system->failMonitorStarts(1);
    return system->monitorStartAttempts();
  };
  const std::vector<Case> cases = {
      // First, so that the other cases record the built-in output's tone too.
      {"at an output change",
       [&] {
         const int attempts = system->monitorStartAttempts();
         system->setDefaultOutput("builtin");
         // The capture on the old output follows its stream there first.
         EXPECT_TRUE(eventually([&] { return system->monitorStartAttempts() > attempts; }));
         const int before = failNext();
         advance(300ms);
         return before;
       }},
      {"at a resume",
       [&] {
         EXPECT_EQ(recorder->pause(), kDone);
         const int before = failNext();
         EXPECT_EQ(recorder->resume(), kDone);
         return before;
       }},
      {"at the start",
       [&] {
         EXPECT_EQ(recorder->stop(), kDone);
         const int before = failNext();
         EXPECT_EQ(recorder->start(dir("t"), true), kDone);
         return before;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    takeEvents();
    const int before = c.trigger();
    EXPECT_EQ(system->monitorStartAttempts(), before + 1);
    EXPECT_EQ(recorder->state(), RecorderState::recording);
    ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 1; }))
        << "the stream is captured on its retry";
    EXPECT_EQ(system->monitorStartAttempts(), before + 2);
    expectSystemTrackRecorded();
  }
}

// A stream still not captured after its retries (0.5, 1, 2 and 4 s) is given up, and the page
// hears of it once; the recording goes on with the microphone and any other stream.
TEST_F(RecorderDevices, AStreamGivenUpAfterItsRetriesIsReportedOnce) {
  takeEvents();
  system->failMonitorStarts(-1);
  const int before = system->monitorStartAttempts();
  system->setPlaybackStreams(std::vector<tev::audio::PlaybackStream>{{41, "speaker", 4242}});
  std::vector<Event> queued;
  const auto reported = [&] {
    for (auto& event : takeEvents()) queued.push_back(std::move(event));
    return std::any_of(queued.begin(), queued.end(),
                       [](const Event& e) { return e.code == "system_stream_unavailable"; });
  };
  ASSERT_TRUE(eventually(reported, 15s));
  EXPECT_EQ(system->monitorStartAttempts(), before + 5);
  ASSERT_EQ(codes(queued), std::vector<std::string>{"warning/system_stream_unavailable"});
  EXPECT_EQ(queued[0].message,
            "the sound of process 4242 is left out: system_audio_unavailable: cannot start the "
            "output capture: sound server: scripted start failure");
  // Other news of the streams neither tries it again nor reports it again.
  const int listings = system->playbackListings();
  system->notify({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
  ASSERT_TRUE(eventually([&] { return system->playbackListings() > listings; }));
  recorder->sync();
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(system->monitorStartAttempts(), before + 5);
  EXPECT_EQ(recorder->state(), RecorderState::recording);
  EXPECT_EQ(system->runningInputStreams(), 1);
}

// The server's return rebuilds the system capture as a start builds it: the only playing stream,
// which the server cannot capture, is left to its own retries, and a program that starts playing
// afterwards is recorded.
TEST_F(RecorderDevices, AfterTheServersReturnAStreamThatCannotBeCapturedLeavesLaterOnesRecorded) {
  const tev::audio::PlaybackStream refused{51, "builtin", 5151};
  const tev::audio::PlaybackStream later{52, "builtin", 5252};
  system->refusePlaybackCaptures({refused.id});
  system->setPlaybackStreams(std::vector{refused});
  system->loseServer();
  system->restoreServer();
  advance(60s);
  EXPECT_EQ(codes(takeEvents()), (std::vector<std::string>{"warning/system_audio_unavailable",
                                                           "warning/capture_resumed"}))
      << "the loss, and the capture back at the server's return";
  system->setPlaybackStreams(std::vector{refused, later});
  ASSERT_TRUE(eventually([&] { return system->runningMonitorStreams() == 1; }))
      << "the later player is captured";
  expectSystemTrackRecorded();
  EXPECT_EQ(recorder->state(), RecorderState::recording);
}

TEST_F(RecorderDevices, WithoutAnOutputTheMicrophoneIsRecordedAlone) {
  ASSERT_EQ(recorder->stop(), kDone);
  takeEvents();
  system->setDefaultOutput(std::nullopt);
  ASSERT_EQ(recorder->start(dir("u"), true), kDone);
  const auto queued = takeEvents();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].message, "no default output device");
  EXPECT_EQ(queued[1].code, "recording");
  EXPECT_EQ(system->runningInputStreams(), 1);
}

}  // namespace
}  // namespace TevAudio::testing
