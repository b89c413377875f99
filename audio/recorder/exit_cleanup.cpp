#include "audio/recorder/exit_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/recorder/recorder.h"

namespace TevAudio {

namespace {

// The write end is used by the signal handler: only write(2), which is async-signal-safe.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // Non-blocking: a full pipe already holds a pending signal for the clean-up thread.
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
  errno = savedErrno;
}

extern "C" void onExit() {
  if (Recorder* recorder = Recorder::sharedIfCreated()) {
    recorder->stopAndWait(Recorder::kExitWaitSeconds);
  }
}

bool ourHandlerInstalled(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == &onTerminationSignal;
}

// The clean-up thread: lives as long as the process and is never joined.
void cleanupLoop() {
  while (true) {
    unsigned char number = 0;
    const ssize_t got = read(signalPipe[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    const int signal = number;
    // Someone took the signal over since: theirs to handle.
    if (!ourHandlerInstalled(signal)) continue;
    if (Recorder* recorder = Recorder::sharedIfCreated()) {
      recorder->stopAndWait(Recorder::kSignalWaitSeconds);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    kill(getpid(), signal);
  }
}

void installSignal(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ours {};
  ours.sa_handler = &onTerminationSignal;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  sigaction(signal, &ours, nullptr);
}

}  // namespace

void ExitCleanup::install() {
  static std::mutex lock;
  static bool installed = false;
  std::lock_guard guard(lock);
  if (installed) return;
  installed = true;
  std::atexit(&onExit);
  if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
  fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
  std::thread(&cleanupLoop).detach();
  installSignal(SIGTERM);
  installSignal(SIGINT);
}

}  // namespace TevAudio
