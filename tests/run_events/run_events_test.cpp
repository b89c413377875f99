#include "lib/run_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "auth/auth_state.h"
#include "notify/notifications.h"
#include "platform/http/fake_client.h"
#include "platform/keychain/fake_keychain.h"
#include "platform/runtime/transfer_stop.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "tests/recorder/fakes.h"
#include "tests/support/temp_dir.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recorder::Session;
using recorder::SessionStatus;
using recorder::SessionStore;

constexpr const char* kSessionId = "5b0c6a52-7d3e-4b8e-9f11-2c4d6e8fa0b1";

// An engine whose stop answers at once or only when the test lets it. The recorded time drops
// to zero once stopped, as the audio module's does.
class ScriptedEngine final : public recorder::AudioEngine {
 public:
  explicit ScriptedEngine(bool stop_hangs) : stop_hangs_(stop_hangs) {}
  ~ScriptedEngine() override = default;
  void release() { release_.set_value(); }

  std::int32_t stop() override {
    ++stops;
    if (stop_hangs_) released_.wait();
    elapsed = 0.0;
    return 0;
  }
  double elapsed_seconds() override { return elapsed.load(); }

  std::int32_t mic_permission() override { return 1; }
  std::int32_t request_mic_permission() override { return 1; }
  std::int32_t start(const char*, std::int32_t) override { return 0; }
  std::int32_t pause() override { return 0; }
  std::int32_t resume() override { return 0; }
  std::int32_t state() override { return 1; }
  void levels(double* mic, double* system) override { *mic = *system = 0.0; }
  std::int32_t next_event(char*, std::int32_t) override { return 0; }
  std::int32_t mix(const char*, const char*, std::int32_t) override { return 0; }
  std::int32_t output_is_speakers() override { return 0; }
  std::int32_t live_permission() override { return 1; }
  std::int32_t live_request_permission() override { return 1; }
  std::int32_t live_set_enabled(std::int32_t, const char*) override { return 0; }

  std::atomic<int> stops{0};
  std::atomic<double> elapsed{754.25};

 private:
  bool stop_hangs_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class ExitWhileRecording : public ::testing::Test {
 protected:
  void record() {
    Session session;
    session.id = kSessionId;
    session.status = SessionStatus::Recording;
    session.started_at = "2026-12-14T17:00:00Z";
    session.duration_seconds = 3.0;
    ASSERT_TRUE(store_.create_session_dir(kSessionId));
    ASSERT_TRUE(store_.save(session));
    state_.current = recorder::ActiveRecording{kSessionId};
  }

  // The recorder service's ports: every one a fake, but the engine and the session's hold given.
  static recorder::RecorderService::Ports ports_with(
      std::unique_ptr<recorder::AudioEngine> engine,
      std::unique_ptr<recorder::testing_support::FakeSessionEndHold> session_end) {
    namespace fakes = recorder::testing_support;
    recorder::RecorderService::Ports ports;
    ports.engine = std::move(engine);
    ports.events = std::make_unique<fakes::RecordingEvents>();
    ports.dock = std::make_unique<fakes::FakeDock>();
    ports.notifier = std::make_unique<fakes::FakeNotifier>();
    ports.meeting = std::make_unique<fakes::FakeMeeting>();
    ports.uploads = std::make_unique<fakes::FakeUploads>();
    ports.clock = std::make_unique<fakes::ManualClock>();
    ports.session_end = std::move(session_end);
    return ports;
  }

  tev::test::TempDir temp_;
  const fs::path folder_ = temp_.path();
  SessionStore store_{folder_};
  recorder::RecorderState state_;
};

TEST_F(ExitWhileRecording, NothingRunningWritesNothing) {
  auto engine = std::make_shared<ScriptedEngine>(false);
  EXPECT_EQ(stop_recording_at_exit(state_, engine, store_), ExitStop::NothingRunning);
  EXPECT_EQ(engine->stops, 0);
  EXPECT_FALSE(fs::exists(folder_ / "sessions"));
}

TEST_F(ExitWhileRecording, StopsAndWritesTheSecondsReadBeforeTheStop) {
  record();
  const auto stop_flag = state_.current->stop_flag;
  auto engine = std::make_shared<ScriptedEngine>(false);
  EXPECT_EQ(stop_recording_at_exit(state_, engine, store_), ExitStop::Confirmed);
  EXPECT_TRUE(stop_flag->load()) << "the live monitor is told to end";
  EXPECT_FALSE(state_.current) << "a stop running meanwhile finds no recording";
  EXPECT_EQ(engine->stops, 1);
  const auto saved = store_.load(kSessionId);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, SessionStatus::Stopped);
  EXPECT_EQ(saved->duration_seconds, 754.25);
}

TEST_F(ExitWhileRecording, AnEngineThatNeverAnswersHoldsTheExitAtMostThreeSeconds) {
  record();
  auto engine = std::make_shared<ScriptedEngine>(true);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_recording_at_exit(state_, engine, store_), ExitStop::TimedOut);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, kExitStopWait);
  EXPECT_LT(waited, kExitStopWait + 1500ms);
  const auto saved = store_.load(kSessionId);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, SessionStatus::Stopped);
  EXPECT_EQ(saved->duration_seconds, 754.25);
  engine->release();  // the stop thread still owns the engine; let it end
}

TEST_F(ExitWhileRecording, ADeletedRecordIsNotCreatedAgain) {
  record();
  ASSERT_TRUE(store_.delete_session_dir(kSessionId));
  auto engine = std::make_shared<ScriptedEngine>(false);
  EXPECT_EQ(stop_recording_at_exit(state_, engine, store_), ExitStop::Confirmed);
  EXPECT_EQ(engine->stops, 1);
  EXPECT_FALSE(fs::exists(*store_.sessions_dir() / kSessionId));
}

// The exit of the running application: a logout or shutdown that waited for the recording is let
// go by the exit run event, once the record says "stopped"; with nothing recording it is let go
// all the same (an end the session announced meanwhile is answered).
TEST_F(ExitWhileRecording, TheSessionsEndIsLetGoOnceTheRecordIsWritten) {
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "nothing recording");
    namespace fakes = recorder::testing_support;
    auto state = std::make_shared<recorder::RecorderState>();
    auto hold = std::make_unique<fakes::FakeSessionEndHold>();
    auto& session_end = *hold;
    auto ports = ports_with(std::make_unique<ScriptedEngine>(false), std::move(hold));
    std::optional<SessionStatus> status_at_release;
    session_end.on_release = [&] {
      if (const auto saved = store_.load(kSessionId)) status_at_release = saved->status;
    };
    tev::webview::FakeAppHandle app;
    ASSERT_TRUE(app.manage(state));
    ASSERT_TRUE(app.manage(std::make_shared<recorder::RecorderService>(
        std::make_shared<SessionStore>(folder_), state, std::move(ports))));
    if (recording) {
      record();
      state->current = std::move(state_.current);
    }

    on_run_event(app, {tev::webview::RunEventKind::Exit, false});
    EXPECT_EQ(session_end.releases, 1);
    EXPECT_EQ(session_end.releases_before_exit, 1) << "the answer is out before the process ends";
    EXPECT_EQ(status_at_release, recording ? std::optional(SessionStatus::Stopped) : std::nullopt);
    if (recording) {
      ASSERT_TRUE(store_.delete_session_dir(kSessionId));
    }
  }
}

// A stop or a discard the person asked for just before the exit (Stop, then a logout or a lost
// display at once) has taken the recording out of the state when the exit comes: the exit waits
// for it as for its own stop, so the process ends only once the record says "stopped" (or the
// thrown-away recording is gone), and no longer than its own stop would wait.
TEST_F(ExitWhileRecording, AStopOrDiscardAlreadyUnderWayIsWaitedFor) {
  enum class Ending { Stop, Discard, Exit };
  struct Case {
    const char* name;
    Ending ending;
    std::optional<std::chrono::milliseconds> engine_answers_after;  // none: not within the wait
  };
  // A discard stops the engine under the recording's lock, so the exit may find it already done
  // (nothing running) once it has the lock; a stop lets go of the lock first.
  const Case cases[] = {
      {"stop, the engine answers at once", Ending::Stop, 0ms},
      {"stop, the engine answers after 150 ms", Ending::Stop, 150ms},
      {"stop, the engine never answers", Ending::Stop, std::nullopt},
      {"discard, the engine answers after 150 ms", Ending::Discard, 150ms},
      // The exit's own steps running twice: a display lost while a quit's steps stop.
      {"the exit's own stop, the engine answers after 150 ms", Ending::Exit, 150ms},
  };
  constexpr auto kWait = 600ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    namespace fakes = recorder::testing_support;
    auto state = std::make_shared<recorder::RecorderState>();
    auto owned_engine = std::make_unique<ScriptedEngine>(true);
    ScriptedEngine& engine = *owned_engine;
    auto ports = ports_with(std::move(owned_engine), std::make_unique<fakes::FakeSessionEndHold>());
    auto service = std::make_shared<recorder::RecorderService>(
        std::make_shared<SessionStore>(folder_), state, std::move(ports));
    record();
    state->current = std::move(state_.current);
    state_.current.reset();

    std::thread ending([&] {
      if (c.ending == Ending::Stop) {
        (void)service->recorder().stop_recording();
      } else if (c.ending == Ending::Exit) {
        std::shared_ptr<recorder::AudioEngine> first(service, &engine);
        (void)stop_recording_at_exit(*state, first, store_, kWait);
      } else {
        (void)service->recorder().discard(std::nullopt);
      }
    });
    // The ending has taken the recording and waits in the engine's stop.
    while (engine.stops.load() == 0) std::this_thread::sleep_for(1ms);
    std::thread answer;
    if (c.engine_answers_after) {
      answer = std::thread([&engine, after = *c.engine_answers_after] {
        std::this_thread::sleep_for(after);
        engine.release();
      });
    }
    std::shared_ptr<recorder::AudioEngine> exit_engine(service, &engine);
    const auto began = std::chrono::steady_clock::now();
    const ExitStop stop = stop_recording_at_exit(*state, exit_engine, store_, kWait);
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(engine.stops, 1) << "the exit stops nothing a second time";
    const auto saved = store_.load(kSessionId);
    if (c.engine_answers_after && c.ending != Ending::Discard) {
      EXPECT_EQ(stop, ExitStop::Confirmed);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->status, SessionStatus::Stopped);
    } else if (c.engine_answers_after) {
      EXPECT_NE(stop, ExitStop::TimedOut);
      EXPECT_FALSE(fs::exists(folder_ / "sessions" / kSessionId));
    } else {
      EXPECT_EQ(stop, ExitStop::TimedOut);
      EXPECT_GE(waited, kWait);
      EXPECT_LT(waited, kWait + 1500ms);
      ASSERT_TRUE(saved) << "nothing is written for a stop that never ended";
      EXPECT_EQ(saved->status, SessionStatus::Recording);
      engine.release();
    }
    if (answer.joinable()) answer.join();
    ending.join();
    (void)store_.delete_session_dir(kSessionId);
  }
}

// A start or discard stuck in the engine (a sound server that hangs) holds the recording's lock:
// the exit still ends at its deadline instead of waiting for it without end.
TEST_F(ExitWhileRecording, AStartStuckInTheEngineHoldsTheExitOnlyToItsDeadline) {
  constexpr auto kWait = 400ms;
  std::promise<void> let_go;
  std::promise<void> holding;
  std::thread stuck([&] {
    std::lock_guard lock(state_.current_mutex);
    holding.set_value();
    let_go.get_future().wait();
  });
  holding.get_future().wait();
  auto engine = std::make_shared<ScriptedEngine>(false);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_recording_at_exit(state_, engine, store_, kWait), ExitStop::TimedOut);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, kWait);
  EXPECT_LT(waited, kWait + 1500ms);
  EXPECT_EQ(engine->stops, 0);
  let_go.set_value();
  stuck.join();
}

TEST(RunEvents, ReopenShowsTheMainWindowOnlyWhenNothingIsVisible) {
  struct Case {
    tev::webview::RunEvent event;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {{tev::webview::RunEventKind::Reopen, false}, {"show main"}},
      {{tev::webview::RunEventKind::Reopen, true}, {}},
      {{tev::webview::RunEventKind::Ready, false}, {}},
      {{tev::webview::RunEventKind::ExitRequested, false}, {}},
      // Without a recorder there is nothing to stop.
      {{tev::webview::RunEventKind::Exit, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.event.kind));
    tev::webview::FakeAppHandle app;
    app.add_window("main");
    on_run_event(app, c.event);
    EXPECT_EQ(app.window_operations(), c.operations);
  }
}

// The exit's wait for a request already sent whose answer must be recorded: a create of the upload
// worker (the service may have made the meeting) or a refresh of the account (the service may have
// used the stored refresh token up), or both at once. It ends when every answer is recorded, or at
// the one grace both share (never one grace after the other), and no later than a little after it;
// then every transfer of both clients is cancelled.
TEST(RunEvents, ExitWaitsForAnswersAlreadyOnTheirWayAtMostOneSharedGrace) {
  struct Case {
    const char* name;
    bool create;
    bool refresh;
  };
  const Case cases[] = {
      {"create", true, false}, {"refresh", false, true}, {"create and refresh", true, true}};
  for (const Case& c : cases) {
    for (const bool answered : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (answered ? ", answered" : ", never answered"));
      tev::runtime::Runtime runtime(1, 1);
      auto upload_stop = tev::runtime::TransferStop::create(runtime.stop_token());
      auto account_stop = tev::runtime::TransferStop::create(runtime.stop_token());
      auto channel = tev::runtime::unbounded_channel<std::string>();
      tev::webview::FakeAppHandle app;
      ASSERT_TRUE(app.manage(std::make_shared<upload::Uploader>(channel.first, upload_stop)));
      ASSERT_TRUE(app.manage(std::make_shared<auth::AuthState>(
          runtime, std::make_unique<tev::http::FakeClient>(nullptr),
          std::make_shared<tev::keychain::FakeKeychain>(), auth::AuthState::Options{},
          account_stop)));
      std::vector<tev::runtime::TransferStop*> held;
      if (c.create) held.push_back(upload_stop.get());
      if (c.refresh) held.push_back(account_stop.get());
      std::vector<std::optional<tev::runtime::TransferStop::Hold>> requests;
      for (auto* stop : held) {
        requests.push_back(stop->hold_for_answer());
        ASSERT_TRUE(requests.back());
      }
      runtime.request_stop();
      for (auto* stop : {upload_stop.get(), account_stop.get()}) {
        const bool holds = std::find(held.begin(), held.end(), stop) != held.end();
        EXPECT_EQ(stop->token().stop_requested(), !holds)
            << (holds ? "a request is cancelled before its answer"
                      : "a client with nothing on its way stops at once");
      }

      const auto started = std::chrono::steady_clock::now();
      auto exited = std::async(std::launch::async, [&] {
        on_run_event(app, {tev::webview::RunEventKind::Exit, false});
      });
      if (answered) {
        // The answers come one after the other: the exit waits for the last.
        for (auto& request : requests) {
          EXPECT_EQ(exited.wait_for(200ms), std::future_status::timeout);
          request.reset();  // the answer is recorded
        }
        EXPECT_EQ(exited.wait_for(1s), std::future_status::ready);
      } else {
        exited.get();
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, tev::runtime::kAnswerGraceAtExit - 50ms);
        // Loose: a busy machine may wake the exit late, but never by a second grace.
        EXPECT_LT(waited, tev::runtime::kAnswerGraceAtExit + 1500ms);
      }
      for (auto* stop : held) {
        EXPECT_TRUE(stop->token().stop_requested());
        EXPECT_FALSE(stop->hold_for_answer()) << "nothing new is sent once the program ends";
      }
    }
  }
}

// The end of the application: a notification click and a job of the run time that both reach
// the shell through the application handle, the click arriving all along and the job ending
// while the application ends. Once end_application has returned the shell may go: nothing
// touches it any more (AddressSanitizer reports any use of the destroyed handle).
TEST(RunEvents, NothingReachesTheShellOnceTheApplicationHasEnded) {
  auto app = std::make_unique<tev::webview::FakeAppHandle>();
  app->add_window("main");
  ASSERT_TRUE(notify::store_click_app(*app));
  tev::runtime::Runtime runtime(2, 2);

  std::promise<void> job_started;
  std::atomic<bool> job_ended = false;
  tev::webview::AppHandle* handle = app.get();
  runtime.spawn([](tev::runtime::Runtime& runtime, tev::webview::AppHandle* handle,
                   std::promise<void>& started,
                   std::atomic<bool>& ended) -> tev::runtime::Task<void> {
    // A long call that ends while the application ends and answers through the application.
    auto work = runtime.spawn_blocking([handle, &started, &ended] {
      started.set_value();
      std::this_thread::sleep_for(300ms);
      handle->emit("upload://done", "late");
      ended = true;
    });
    co_await std::move(work);
    // The run time has stopped by now: this never runs.
    handle->emit("upload://failed", "never");
  }(runtime, handle, job_started, job_ended));
  // A task that would only go on after the application ended.
  runtime.spawn([](tev::webview::AppHandle* handle) -> tev::runtime::Task<void> {
    co_await tev::runtime::sleep(10s);
    handle->emit("recorder://tick", 1);
  }(handle));

  std::atomic<bool> clicking = true;
  std::atomic<int> clicks = 0;
  std::thread clicker([&] {
    while (clicking) {
      notify::on_notification_click("still-recording.0f8fad5b-d9cb-469f-a165-70867728950e");
      ++clicks;
      std::this_thread::yield();
    }
  });
  job_started.get_future().wait();

  end_application(runtime, nullptr, std::chrono::steady_clock::now() + kExitBudget);
  EXPECT_TRUE(job_ended) << "a job under way is waited for";
  const int clicks_at_end = clicks.load();
  app.reset();  // the shell goes
  while (clicks.load() < clicks_at_end + 100) std::this_thread::yield();
  clicking = false;
  clicker.join();
}

}  // namespace
}  // namespace tev_desktop_lib::lib
