#pragma once

namespace TevAudio {

// Stops a running recording when the process ends, so that its last segments and the manifest
// reach the disk: at a normal exit (waiting at most 2 s) and on SIGTERM or SIGINT (at most 3 s,
// then the signal's default action ends the process as it would have). A signal whose
// disposition someone else already set is left alone.
//
// The signal handler only writes the signal number to a pipe; a clean-up thread of the process
// reads it and does the work, so nothing unsafe runs inside the handler.
class ExitCleanup {
 public:
  // Called by every recording start; acts only the first time in the process. Thread-safe.
  static void install();
};

}  // namespace TevAudio
