#include "lib/run_events.h"

#include <algorithm>
#include <future>
#include <thread>

#include "auth/auth_state.h"
#include "lib/logging.h"
#include "notify/notifications.h"
#include "recorder/recorder_commands.h"
#include "security/link_policy.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::lib {

ExitStop stop_recording_at_exit(recorder::RecorderState& state,
                                std::shared_ptr<recorder::AudioEngine> engine,
                                const recorder::SessionStore& store,
                                std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<recorder::ActiveRecording> recording;
  std::optional<recorder::EndingRecording> ending;
  {
    // A start or a discard holds the lock across the engine's call, which a hung sound server can
    // hold for long: the exit gives up on it at its deadline rather than waiting without end.
    std::unique_lock lock(state.current_mutex, std::defer_lock);
    while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        logger("tev_desktop_lib::recorder")
            ->warn("the recording was still being started or thrown away at exit after {} ms",
                   wait.count());
        return ExitStop::TimedOut;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!state.current) {
      // A stop or discard that took the recording just before the exit (a person who stops and
      // logs out at once, a display lost meanwhile) is waited for as this exit's own stop would
      // be: the process ends only once the record says "stopped" and the segments are closed.
      if (state.ending == 0) return ExitStop::NothingRunning;
      const bool ended = recorder::wait_for_endings(state, lock, deadline);
      if (!ended) {
        logger("tev_desktop_lib::recorder")
            ->warn("the recording's stop did not end at exit within {} ms", wait.count());
        return ExitStop::TimedOut;
      }
      logger("tev_desktop_lib::recorder")->info("exit: the stop in flight is recorded");
      return ExitStop::Confirmed;
    }
    recording.swap(state.current);
    // Counted as a stop in flight, so the exit's steps run again meanwhile (a display lost while
    // a quit stops the recording) wait for this one instead of finding nothing to wait for.
    ending.emplace(state);
  }
  recording->stop_flag->store(true);
  // What was captured up to now; an engine that never confirms the stop adds nothing to it.
  const double seconds = engine->elapsed_seconds();

  auto stopped = std::make_shared<std::promise<void>>();
  auto confirmed = stopped->get_future();
  // The process ends right after this handler, so an engine that hangs must not hold it: the
  // thread owns the engine until its stop returns and is never joined.
  std::thread([engine, stopped] {
    (void)engine->stop();
    stopped->set_value();
  }).detach();
  const bool in_time = confirmed.wait_until(deadline) == std::future_status::ready;

  // Under the session's lock, so a live monitor that is still finishing a round cannot write
  // "recording" back over the stopped record. A failed save is ignored: the next start-up marks
  // the session interrupted instead.
  (void)store.update(recording->session_id, [&](recorder::Session& session) {
    session.status = recorder::SessionStatus::Stopped;
    session.duration_seconds = seconds;
    return recorder::Change::Save;
  });
  if (!in_time) {
    logger("tev_desktop_lib::recorder")
        ->warn("the audio engine did not confirm the stop at exit within {} ms", wait.count());
    return ExitStop::TimedOut;
  }
  logger("tev_desktop_lib::recorder")->info("exit: the recording is stopped and recorded");
  return ExitStop::Confirmed;
}

void end_application(tev::runtime::Runtime& runtime, recorder::RecorderService* recorder,
                     std::chrono::steady_clock::time_point deadline) {
  // Transfers end while the recorder's threads wind down; the join below then finds them done.
  runtime.request_stop();
  if (recorder) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    (void)recorder->recorder().close(std::max(left, kRecorderCloseGrace));
  }
  notify::release_click_app();
  runtime.shutdown();
}

void on_run_event(tev::webview::AppHandle& app, const tev::webview::RunEvent& event) {
  switch (event.kind) {
    case tev::webview::RunEventKind::Exit: {
      const auto settle_by = std::chrono::steady_clock::now() + tev::runtime::kAnswerGraceAtExit;
      const auto service = app.state<recorder::RecorderService>();
      const auto state = app.state<recorder::RecorderState>();
      if (service && state) {
        auto& ports = service->recorder().ports();
        // The engine lives inside the service: the alias keeps the whole service alive.
        std::shared_ptr<recorder::AudioEngine> engine(service, &ports.engine);
        (void)stop_recording_at_exit(*state, std::move(engine), ports.store);
        // A logout or shutdown that waited for the recording goes on now that it is recorded;
        // the answer is out before the process ends.
        ports.session_end.release_before_exit();
      }
      // A meeting the service may have created as the exit came has its id recorded, or the
      // next start would create a second one; a refresh it may have answered has its new pair
      // stored, or the next start would find the session used up. These waits run alongside the
      // recording's stop, to one deadline.
      if (const auto uploader = app.state<upload::Uploader>()) uploader->settle_at_exit(settle_by);
      if (const auto account = app.state<auth::AuthState>()) account->settle_at_exit(settle_by);
      return;
    }
    case tev::webview::RunEventKind::Reopen:
      if (!event.has_visible_windows) security::show_main_window(app);
      return;
    default:
      return;
  }
}

}  // namespace tev_desktop_lib::lib
