#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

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
  ASSERT_TRUE(tev::update::write_trial_record(installation, {"0.2.15", "0.2.14", 0}));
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
