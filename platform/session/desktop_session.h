#pragma once

// The end of the desktop session (a logout, a shutdown or reboot) as the application needs it:
// told before the session goes, so that a recording is stopped and its record written first, and
// asked to wait while a recording runs.
#include <functional>
#include <memory>
#include <string>

namespace tev::session {

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;

  // Asks the session to hold a logout, showing the person `reason`, and a shutdown to wait for
  // release() (the system bounds that wait, 5 seconds by default). Each hold is let go by one
  // release. Any thread; returns at once, the requests go out on the session's own thread.
  virtual void hold(const std::string& reason) = 0;

  // Lets go of one hold; with none left, a logout and a shutdown go again, and an end the session
  // announced while held is answered now, so the session goes on with it. A release with nothing
  // held changes nothing but that answer. Any thread; returns at once, the requests go out on the
  // session's own thread after every hold asked before: a session bus that stalls never holds
  // up the stop that lets go.
  virtual void release() = 0;

  // As release(), then waits until the session's thread has sent what it asks, 2.5 seconds at
  // most (a bus that hangs must not hold the exit longer): at exit, where the answer to an end
  // the session announced must be out before the process ends. Any thread.
  virtual void release_before_exit() = 0;
};

// Called when the session ends: a logout the session manager goes on with (or asks the
// application to stop), or a shutdown or reboot that begins. The application then ends as a
// quit does and calls release_before_exit() once a recording is stopped and recorded. Called on the
// session's own thread, once per announcement; it must not block.
using EndListener = std::function<void()>;

// GNOME's session manager (org.gnome.SessionManager) on the session bus, with the client
// registered as `app_id` (the installed desktop entry's id, by which the desktop names who holds
// a logout), and logind (org.freedesktop.login1) on the system bus, its shutdown
// held by a "delay" inhibitor for `who`. Never fails: a bus or service that is missing holds
// nothing and announces nothing. Signals are believed only from the service's current owner.
std::unique_ptr<DesktopSession> create_desktop_session(std::string app_id, std::string who,
                                                       EndListener on_end);

}  // namespace tev::session
