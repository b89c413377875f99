#pragma once

// A copy of pacat under another program name, recording (or playing) on the test sound server:
// what a meeting application looks like to the snapshot. Started outside our own process tree
// (double fork), since our own children are left out of snapshots.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tev::test {

class RenamedRecorder {
 public:
  // `args` follow the program name, e.g. {"--record", "-d", "mic"}.
  RenamedRecorder(const std::filesystem::path& folder, const std::string& name,
                  std::vector<std::string> args) {
    const auto program = folder / name;
    std::filesystem::copy_file("/usr/bin/pacat", program,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        ::close(fds[1]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
      }
      (void)!::write(fds[1], &grandchild, sizeof grandchild);
      ::_exit(0);
    }
    ::close(fds[1]);
    (void)!::read(fds[0], &pid_, sizeof pid_);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
  }
  ~RenamedRecorder() { stop(); }
  RenamedRecorder(const RenamedRecorder&) = delete;
  RenamedRecorder& operator=(const RenamedRecorder&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tev::test
