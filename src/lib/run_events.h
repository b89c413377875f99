#pragma once

// What the application does when it ends or is reopened: a recording still running at exit is
// stopped and its record written "stopped", so the next start-up finishes and uploads it; a
// reopen with no visible window brings the main window forward.
#include <chrono>
#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/webview/webview.h"
#include "recorder/audio_engine.h"
#include "recorder/recorder_commands.h"
#include "recorder/recorder_state.h"
#include "recorder/session_store.h"

namespace tev_desktop_lib::lib {

inline constexpr std::chrono::milliseconds kExitStopWait{3000};

enum class ExitStop { NothingRunning, Confirmed, TimedOut };

// Everything below waits to one deadline, `wait` from the call: a start or discard that holds
// the recording's lock past it (stuck in the engine) ends the wait with TimedOut, nothing written.
// With none current but a stop or discard still ending one (it took the recording just before),
// waits for that one instead. Otherwise:
// takes the current recording out of the state (so a stop running meanwhile finds none), sets
// its stop flag, reads the recorded seconds, stops the engine on a thread of its own and waits
// for it at most `wait`; then writes the session record "stopped" with the seconds read before
// the stop, whether or not the engine confirmed. A record that is gone stays gone. The engine is
// kept alive by the stop thread, which is not waited for beyond `wait`. Main thread.
ExitStop stop_recording_at_exit(recorder::RecorderState& state,
                                std::shared_ptr<recorder::AudioEngine> engine,
                                const recorder::SessionStore& store,
                                std::chrono::milliseconds wait = kExitStopWait);

// How long the end may take once the event loop has ended: the engine's stop at exit, then a
// little for the threads to wind down.
inline constexpr std::chrono::milliseconds kExitBudget{3500};
// The least the recorder's threads are given, however late the end already is.
inline constexpr std::chrono::milliseconds kRecorderCloseGrace{250};

// After the event loop has ended, before the shell goes: everything that reaches the shell
// through the application handle from another thread stops first. The recorder's threads are
// given what is left until `deadline` (a finish step still mixing then leaves the shell alone),
// notification clicks are ignored from now on, and the run time stops and joins its threads,
// its network transfers cancelled (a task that never resumes is never destroyed either: the
// process ends without unwinding). Main thread.
void end_application(tev::runtime::Runtime& runtime, recorder::RecorderService* recorder,
                     std::chrono::steady_clock::time_point deadline);

// The run-event handler given to the event loop: exit and reopen as above, nothing for the other
// events. At exit it also lets a create that the upload worker already sent have its id recorded,
// and a refresh already sent have its new pair stored, alongside the recording's stop and within
// tev::runtime::kAnswerGraceAtExit. Main thread.
void on_run_event(tev::webview::AppHandle& app, const tev::webview::RunEvent& event);

}  // namespace tev_desktop_lib::lib
