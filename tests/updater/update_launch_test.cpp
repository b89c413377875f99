#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/update_launch.h"
#include "platform/update/installation.h"
#include "platform/update/trial.h"
#include "tests/updater/update_fixture.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::lib {
namespace {

namespace fs = std::filesystem;

class UpdateLaunchSettling : public updater::UpdaterFixture {
 protected:
  std::shared_ptr<UpdateLaunch> start() {
    auto launch = std::make_shared<UpdateLaunch>();
    launch->executable = executable_;
    SelfUpdatePlugin plugin(launch);
    EXPECT_TRUE(plugin.initialize(app_));
    return launch;
  }
};

TEST_F(UpdateLaunchSettling, ThePreviousVersionShowsWhyTheNewOneWasTakenOut) {
  const fs::path installation = fs::canonical(installation_);
  ASSERT_TRUE(tev::update::write_text_durably(
      tev::update::rollback_notice_path(installation),
      R"({"version":"0.3.0","previous":"0.2.15","reason":"it ended with exit status 3"})"));
  const auto launch = start();
  ASSERT_TRUE(launch->notice);
  // Read once: a later start shows nothing.
  EXPECT_FALSE(fs::exists(tev::update::rollback_notice_path(installation)));

  settle_update_launch(app_, *launch);
  const std::string message = updater::rolled_back_message("0.3.0", "0.2.15");
  EXPECT_EQ(message, "Tev 0.3.0 didn't start, so Tev went back to version 0.2.15.");
  EXPECT_EQ(state_->phase(), UpdatePhase::failed("0.3.0", message));
  const auto status = updater::current_update_status(app_);
  EXPECT_EQ(status["phase"], "failed");
  EXPECT_EQ(status["message"], message);
  EXPECT_EQ(published_phases(), (std::vector<std::string>{"failed"}));
}

TEST_F(UpdateLaunchSettling, AVersionOnTrialConfirmsToItsWatcherAndStays) {
  const fs::path installation = fs::canonical(installation_);
  fs::create_directories(tev::update::old_folder(installation));
  ASSERT_TRUE(tev::update::write_trial_record(installation, {"0.2.15", "0.2.14", 0, {}}));
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::vector<std::string> arguments{"--automation", "--update-trial-fd=" + std::to_string(ends[1]),
                                     "tevlumen://callback"};
  const int trial_socket = take_trial_socket(arguments);
  EXPECT_EQ(trial_socket, ends[1]);
  EXPECT_EQ(arguments, (std::vector<std::string>{"--automation", "tevlumen://callback"}));

  auto launch = std::make_shared<UpdateLaunch>();
  launch->executable = executable_;
  launch->trial_socket = trial_socket;
  SelfUpdatePlugin plugin(launch);
  ASSERT_TRUE(plugin.initialize(app_));
  // The watcher counted this launch already.
  EXPECT_EQ(tev::update::read_trial_record(installation)->launches, 0);

  settle_update_launch(app_, *launch);
  char confirmed = 0;
  EXPECT_EQ(::recv(ends[0], &confirmed, 1, 0), 1);
  EXPECT_EQ(confirmed, '1');
  ::close(ends[0]);
  EXPECT_FALSE(tev::update::read_trial_record(installation));
  EXPECT_FALSE(fs::exists(tev::update::old_folder(installation)));
  EXPECT_EQ(state_->phase(), UpdatePhase::idle());
}

void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
  ::chmod(path.c_str(), 0755);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 0.3.0 was installed during a recording and is opened later, by hand: no watcher launched it.
// Each launch of either version appends its version and arguments to a file.
class DeferredStart : public UpdateLaunchSettling {
 protected:
  DeferredStart() : installation_path_(fs::canonical(installation_)) {
    ran_ = installation_path_.parent_path() / (installation_path_.filename().string() + ".ran");
    const fs::path old = tev::update::old_folder(installation_path_);
    fs::create_directories(old);
    std::ofstream(old / "self-update") << "0.2.15\n";
    write_script(old / "tev", "echo \"0.2.15 $*\" >> '" + ran_.string() + "'");
    std::ofstream(installation_path_ / "self-update") << "0.3.0\n";
    EXPECT_TRUE(tev::update::write_trial_record(installation_path_, {"0.3.0", "0.2.15", 0, {}}));
  }
  ~DeferredStart() override { fs::remove(ran_); }

  // Starts with 0.3.0 behaving as `script` after it noted its launch; answers how the process
  // the person started ended.
  int open_with(const std::string& script,
                std::shared_ptr<tev::webview::InstanceLock> instance_lock = nullptr) {
    write_script(installation_path_ / "tev",
                 "echo \"0.3.0 $*\" >> '" + ran_.string() + "'\n" + script);
    auto launch = std::make_shared<UpdateLaunch>();
    launch->executable = installation_path_ / "tev";
    launch->arguments = {"tevlumen://open"};
    launch->start_limit = std::chrono::seconds(1);
    SelfUpdatePlugin plugin(launch, [instance_lock] { return instance_lock; });
    const auto started = plugin.initialize(app_);
    // This start ends before it sets up anything; the launch it watches is the one it counted.
    EXPECT_TRUE(started && *started == tev::webview::PluginStart::EndProcess);
    EXPECT_TRUE(launch->watch_start);
    EXPECT_EQ(tev::update::read_trial_record(installation_path_)->launches, 1);
    const pid_t watcher = ::fork();
    if (watcher == 0) watch_update_start(*launch);
    int status = -1;
    EXPECT_EQ(::waitpid(watcher, &status, 0), watcher);
    return status;
  }

  std::vector<std::string> runs() const {
    std::istringstream lines(read_text(ran_));
    std::vector<std::string> runs;
    for (std::string line; std::getline(lines, line);) runs.push_back(line);
    return runs;
  }

  fs::path installation_path_;
  fs::path ran_;
};

// It hangs before it confirms: the start ends it after the limit, and once it has had its
// launches puts 0.2.15 back and becomes it.
TEST_F(DeferredStart, AHangIsEndedAndRolledBackAfterTheLimit) {
  const int status = open_with("exec sleep 30");
  // The watcher became 0.2.15, which ran and ended.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto launches = runs();
  ASSERT_EQ(launches.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(launches[i].starts_with("0.3.0 tevlumen://open --update-trial-fd=")) << launches[i];
  }
  EXPECT_EQ(launches[2], "0.2.15 tevlumen://open");
  EXPECT_EQ(tev::update::installed_version(installation_path_), "0.2.15");
  const auto notice = tev::update::take_rollback_notice(installation_path_);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->version, "0.3.0");
  EXPECT_EQ(notice->previous, "0.2.15");
  EXPECT_EQ(notice->reason, "it did not finish starting within 1 second, 2 times");
}

// It confirms on the socket it was handed, runs, and ends: the process the person started
// stays its parent until then and ends the same way.
TEST_F(DeferredStart, AConfirmedLaunchIsWaitedForAndItsEndPassedOn) {
  const int status = open_with(
      "for argument; do fd=${argument#--update-trial-fd=}; done\n"
      "eval \"printf 1 >&$fd\"\nsleep 0.2\nexit 7");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(tev::update::installed_version(installation_path_), "0.3.0");
}

// The start keeps the instance lock past its shell and hands it to the launch it watches, which
// holds it from its first instruction: no launch in between finds it free.
TEST_F(DeferredStart, TheWatchedLaunchIsHandedTheInstanceLock) {
  const fs::path lock_file = installation_path_.parent_path() / "instance.lock";
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto lock = std::make_shared<tev::webview::InstanceLock>(fd);
  const int status = open_with(
      "for argument; do\n"
      "  case \"$argument\" in\n"
      "    --instance-lock-fd=*) lock=${argument#--instance-lock-fd=} ;;\n"
      "    --update-trial-fd=*) trial=${argument#--update-trial-fd=} ;;\n"
      "  esac\n"
      "done\n"
      // The descriptor is the lock's own: taking it again answers at once.
      "if [ -n \"$lock\" ] && flock -n \"$lock\"; then echo holds >> '" +
          ran_.string() +
          "'; fi\n"
          "eval \"printf 1 >&$trial\"",
      lock);
  lock.reset();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto launches = runs();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_NE(launches[0].find("--instance-lock-fd="), std::string::npos) << launches[0];
  EXPECT_EQ(launches[1], "holds");
  // Its end let go of the lock.
  const int again = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
}

TEST(TrialSocketSwitch, OnlyASocketIsTaken) {
  for (const std::string value : {"", "x", "-1", "1", "999999", "7z"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> arguments{"--update-trial-fd=" + value};
    EXPECT_EQ(take_trial_socket(arguments), -1);
    EXPECT_TRUE(arguments.empty());
  }
}

}  // namespace
}  // namespace tev_desktop_lib::lib
