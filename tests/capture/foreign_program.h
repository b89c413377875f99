// A program that is not this process's descendant, as another application is: the recording
// leaves this process's own descendants out of the system track by design.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/command_output.h"

namespace tev::test {

// Waits until at least `count` programs play on the server, and a second longer for their sound
// to flow: a player's stream appears before its sox has produced anything, which on a loaded
// machine takes a moment.
inline bool playing(int count) {
  for (int i = 0; i < 200; ++i) {
    const std::string listed = command_output("pactl list short sink-inputs");
    if (std::count(listed.begin(), listed.end(), '\n') >= count) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs `command` with /bin/sh in a session of its own, handed to init at once, with its output
// discarded, until destroyed.
class ForeignProgram {
 public:
  explicit ForeignProgram(const std::string& command) {
    group_ = fork();
    if (group_ == 0) {
      setsid();
      if (fork() == 0) {
        const std::string quiet = "exec >/dev/null 2>&1; " + command;
        execl("/bin/sh", "sh", "-c", quiet.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      _exit(0);
    }
    waitpid(group_, nullptr, 0);
  }
  ~ForeignProgram() {
    // The first child led the session's group, which the program keeps.
    if (group_ > 0) kill(-group_, SIGTERM);
  }
  ForeignProgram(const ForeignProgram&) = delete;
  ForeignProgram& operator=(const ForeignProgram&) = delete;

 private:
  pid_t group_ = -1;
};

}  // namespace tev::test
