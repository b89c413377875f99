#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The narrow ways by which recording sessions reach the rest of the application. The shell
// supplies implementations backed by the web-view shell, the dock, the notification routine,
// meeting detection and the upload worker; tests supply fakes.
namespace tev_desktop_lib::recorder {

// Events to the pages. `payload` is compact JSON text whose member order is part of the event.
// Any thread; never blocks for long; a failure to deliver is ignored.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload) = 0;
};

// The dock panel. Both calls post to the main thread and return at once.
class DockControl {
 public:
  virtual ~DockControl() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
};

// The shell's one notification routine. Blocks until the notification system answered; the
// caller ignores the outcome.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void post(const std::string& identifier, const std::string& title,
                    const std::string& body) = 0;
};

// What the recorder reads of meeting detection and how it wakes it. Any thread, short locks.
class MeetingLink {
 public:
  virtual ~MeetingLink() = default;
  // The "silenceStopMinutes" setting; 5 when meeting detection has no state.
  virtual std::uint32_t silence_stop_minutes() = 0;
  // True when a current call is held and a prompt is pending (the dock must stay shown).
  virtual bool call_prompt_pending() = 0;
  // Ends the detector's wait early (stored when nobody waits).
  virtual void wake() = 0;
};

// The upload worker's queue of session ids: never blocks, never fails visibly.
class UploadQueue {
 public:
  virtual ~UploadQueue() = default;
  virtual void enqueue(std::string session_id) = 0;
};

// The desktop session's end (a logout, a shutdown), held while a recording runs: the session then
// waits until the recording is stopped and its record written. Any thread; returns at once.
class SessionEndHold {
 public:
  virtual ~SessionEndHold() = default;
  virtual void hold() = 0;
  // Also answers an end that came while held, so the session goes on.
  virtual void release() = 0;
  // As release(), and returns once the session has been told (a little at most): the exit's
  // answer to an end must be out before the process ends. Main thread, at exit.
  virtual void release_before_exit() = 0;
};

// A file-open dialog choosing several files under one filter. Blocks until the person answers;
// absent when the dialog was cancelled.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual std::optional<std::vector<std::filesystem::path>> pick_files(
      std::string_view filter_name, const std::vector<std::string>& extensions) = 0;
};

// Time: the monotonic clock for the live monitor's rhythm, the wall clock for "startedAt".
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Sleeps; answers false at once when `stop` is requested (the owner is shutting down).
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The real clocks.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override;
  std::chrono::system_clock::time_point wall_now() override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;
};

}  // namespace tev_desktop_lib::recorder
