// A program that is not this process's descendant, as another application is: the recording
// leaves this process's own descendants out of the system track by design.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tev::test {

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
