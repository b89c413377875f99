#include "lib/update_launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/fatal.h"
#include "lib/logging.h"
#include "lib/updater_state.h"
#include "platform/update/installation.h"
#include "updater/update_service.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::lib {
namespace {

namespace fs = std::filesystem;
using tev::update::LaunchCounting;
using tev::update::LaunchVerdict;

auto log() { return logger("tev_desktop_lib::updater"); }

int lock_of(const UpdateLaunch& launch) {
  return launch.instance_lock ? launch.instance_lock->fd() : -1;
}

// Replaces this process with `executable` run with `arguments`; descriptors other than the
// standard three do not pass on, but for the instance lock `lock` when there is one, which the
// new image goes on holding.
[[noreturn]] void become(const fs::path& executable, const std::vector<std::string>& arguments,
                         int lock) {
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::string path = executable.string();
  std::vector<std::string> owned = arguments;
  if (lock >= 0 && ::fcntl(lock, F_SETFD, 0) == 0) {
    owned = tev::webview::with_instance_lock(std::move(owned), lock);
  }
  std::vector<char*> argv{path.data()};
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  fatal("Tev could not be started again: " + std::string(std::strerror(errno)));
}

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return std::string("signal ") + (name != nullptr ? name : std::to_string(WTERMSIG(status)));
  }
  return "an unknown end";
}

enum class Confirmation { Confirmed, Ended, TimedOut };

// Waits for the launched version's one byte on `socket`; its end closes the socket first.
Confirmation await_confirmation(int socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Confirmation::TimedOut;
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Confirmation::TimedOut;
    if (ready < 0) return Confirmation::Ended;
    char confirmed = 0;
    ssize_t received = 0;
    do {
      received = ::recv(socket, &confirmed, 1, 0);
    } while (received < 0 && errno == EINTR);
    return received == 1 ? Confirmation::Confirmed : Confirmation::Ended;
  }
}

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    const auto seconds = limit.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(limit.count()) + " ms";
}

void log_verdict(const LaunchVerdict& verdict) {
  if (!verdict.problem.empty()) log()->warn("updater: {}", verdict.problem);
  switch (verdict.kind) {
    case LaunchVerdict::Kind::Settled:
      break;
    case LaunchVerdict::Kind::OnTrial:
      log()->info("updater: {} is starting (launch {} of {} before it must have started)",
                  verdict.record.version, verdict.record.launches, tev::update::kTrialLaunches);
      break;
    case LaunchVerdict::Kind::RolledBack:
      log()->warn("updater: {} did not finish starting in {} launches; {} is back in place{}",
                  verdict.record.version, tev::update::kTrialLaunches, verdict.record.previous,
                  verdict.method == tev::update::SwapMethod::TwoRenames
                      ? " (the file system cannot exchange folders in one step; two renames)"
                      : "");
      break;
  }
}

// What the watcher does once a launch has confirmed its start.
enum class OnConfirmed {
  End,
  // Stays its parent and ends with its exit status, so whoever started this process (a launcher,
  // a terminal, a test driver) sees the application's life as before.
  WaitForIt,
};

// Ends this process as `status`, the way a launch ended, ended it.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) std::_Exit(128 + WTERMSIG(status));
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Launches the installed version with `arguments` and a trial socket, one launch at a time, each
// counted before it starts, until one confirms its start. A launch that ends first, or has not
// confirmed within the start limit (it is then killed), leads to the next; once the previous
// version is back, or nothing is on trial any more, this process becomes the installed version
// with `arguments`.
[[noreturn]] void watch_launches(const UpdateLaunch& launch,
                                 const std::vector<std::string>& arguments, std::string version,
                                 OnConfirmed on_confirmed) {
  const fs::path& executable = *launch.executable;
  // Held by this process throughout, and by each launch from its start on.
  const int lock = lock_of(launch);
  while (true) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      become(executable, arguments, lock);
    }
    // Everything the child needs is made before the fork: it only clears flags and executes.
    std::string path = executable.string();
    std::vector<std::string> owned = arguments;
    owned.push_back(std::string(kTrialSocketSwitch) + std::to_string(ends[1]));
    if (lock >= 0) owned = tev::webview::with_instance_lock(std::move(owned), lock);
    std::vector<char*> argv{path.data()};
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::fcntl(ends[1], F_SETFD, 0);
      if (lock >= 0) ::fcntl(lock, F_SETFD, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ends[1]);
    if (child < 0) {
      ::close(ends[0]);
      become(executable, arguments, lock);
    }
    const Confirmation confirmation = await_confirmation(ends[0], launch.start_limit);
    ::close(ends[0]);
    // Confirmed: the new version runs on by itself.
    if (confirmation == Confirmation::Confirmed && on_confirmed == OnConfirmed::End) {
      std::_Exit(0);
    }
    if (confirmation == Confirmation::TimedOut) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (confirmation == Confirmation::Confirmed) end_as(status);
    const std::string last_end =
        confirmation == Confirmation::TimedOut
            ? "it did not finish starting within " + describe_limit(launch.start_limit)
            : "it ended with " + describe_end(status) + " before it finished starting";
    log()->warn("updater: {}: {}", version, last_end);
    const LaunchVerdict verdict = tev::update::begin_launch(
        *launch.installation, LaunchCounting::Count,
        last_end + ", " + std::to_string(tev::update::kTrialLaunches) + " times");
    log_verdict(verdict);
    if (verdict.kind != LaunchVerdict::Kind::OnTrial) become(executable, arguments, lock);
    version = verdict.record.version;
  }
}

}  // namespace

int take_trial_socket(std::vector<std::string>& arguments) {
  int socket = -1;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (!it->starts_with(kTrialSocketSwitch)) {
      ++it;
      continue;
    }
    const std::string_view number = std::string_view(*it).substr(kTrialSocketSwitch.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    struct stat info {};
    if (error == std::errc() && end == number.data() + number.size() && fd > 2 &&
        ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      socket = fd;
    }
    it = arguments.erase(it);
  }
  return socket;
}

tev::Result<tev::webview::PluginStart, std::string> SelfUpdatePlugin::initialize(
    tev::webview::AppHandle&) {
  if (launch_->executable) {
    launch_->installation = tev::update::self_updating_installation(*launch_->executable);
  }
  if (!launch_->installation) return tev::webview::PluginStart::Continue;
  const auto counting =
      launch_->trial_socket >= 0 ? LaunchCounting::AlreadyCounted : LaunchCounting::Count;
  const LaunchVerdict verdict = tev::update::begin_launch(
      *launch_->installation, counting,
      "it did not finish starting in " + std::to_string(tev::update::kTrialLaunches) + " launches");
  log_verdict(verdict);
  if (verdict.kind == LaunchVerdict::Kind::RolledBack) {
    launch_->instance_lock = lock_ ? lock_() : nullptr;
    become(*launch_->executable, launch_->arguments, lock_of(*launch_));
  }
  if (verdict.kind == LaunchVerdict::Kind::OnTrial && counting == LaunchCounting::Count) {
    // Nobody watches this start (the version was installed during a recording and opened later).
    // One that hung once its listener is up would take every later launch's hand-over and never
    // be rolled back, so this start ends here, letting go of the instance but not of its lock,
    // and watches a launch.
    launch_->watch_start = true;
    launch_->instance_lock = lock_ ? lock_() : nullptr;
    return tev::webview::PluginStart::EndProcess;
  }
  if (verdict.kind == LaunchVerdict::Kind::Settled) {
    launch_->notice = tev::update::take_rollback_notice(*launch_->installation);
  }
  return tev::webview::PluginStart::Continue;
}

void settle_update_launch(tev::webview::AppHandle& app, UpdateLaunch& launch) {
  if (launch.hang_on_trial &&
      (launch.trial_socket >= 0 ||
       (launch.installation && tev::update::read_trial_record(*launch.installation)))) {
    log()->warn("updater: test hook: this version on trial hangs before it confirms its start");
    while (true) ::pause();
  }
  if (launch.trial_socket >= 0) {
    // The watcher may be gone; a closed peer must not end this process.
    (void)::send(launch.trial_socket, "1", 1, MSG_NOSIGNAL);
    ::close(launch.trial_socket);
    launch.trial_socket = -1;
  }
  if (!launch.installation) return;
  if (const auto record = tev::update::read_trial_record(*launch.installation)) {
    log()->info("updater: {} has started and stays", record->version);
    tev::update::confirm_trial(*launch.installation);
  }
  // The version that runs has started: what an update left beside the installation can go.
  tev::update::remove_update_leftovers(*launch.installation);
  if (!launch.notice) return;
  const auto notice = std::move(*launch.notice);
  launch.notice.reset();
  log()->warn("updater: {} was taken out again: {}; {} runs again", notice.version, notice.reason,
              notice.previous.empty() ? "the previous version" : notice.previous);
  const auto state = app.state<UpdaterState>();
  if (!state) return;
  state->set_phase(UpdatePhase::failed(
      notice.version, updater::rolled_back_message(notice.version, notice.previous)));
  updater::publish_update_status(app);
}

void restart_into_update(const UpdateLaunch& launch) {
  if (!launch.executable) fatal("Tev could not be started again: its executable is unknown");
  if (!launch.installation) become(*launch.executable, {}, lock_of(launch));
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  const LaunchVerdict verdict = tev::update::begin_launch(
      *launch.installation, LaunchCounting::Count,
      "it did not finish starting, " + std::to_string(tev::update::kTrialLaunches) + " times");
  log_verdict(verdict);
  if (verdict.kind != LaunchVerdict::Kind::OnTrial) become(*launch.executable, {}, lock_of(launch));
  watch_launches(launch, {}, verdict.record.version, OnConfirmed::End);
}

void watch_update_start(const UpdateLaunch& launch) {
  if (!launch.executable || !launch.installation) {
    fatal("Tev could not be started again: its executable is unknown");
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // This start counted the launch that is watched first.
  const auto record = tev::update::read_trial_record(*launch.installation);
  watch_launches(launch, launch.arguments, record ? record->version : std::string("the update"),
                 OnConfirmed::WaitForIt);
}

}  // namespace tev_desktop_lib::lib
