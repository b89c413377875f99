#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/update/installation.h"
#include "platform/update/trial.h"
#include "tests/support/temp_dir.h"
#include "tests/update/package_tools.h"

namespace tev::update {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchVerdict::Kind;

void make_version(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder);
  std::ofstream(folder / "self-update") << version << "\n";
  std::ofstream(folder / "tev") << "the executable of " << version;
}

// An installation of 1.0.0 with 2.0.0 unpacked beside it, as an update leaves them before the
// swap.
class Trial : public ::testing::Test {
 protected:
  Trial() {
    installation_ = dir_.path() / "tev";
    replacement_ = dir_.path() / ".tev.update" / "unpacked" / "tev-2.0.0";
    make_version(installation_, "1.0.0");
    make_version(replacement_, "2.0.0");
  }

  // Records the update and swaps it in, as an installation does.
  void install() {
    ASSERT_TRUE(write_trial_record(installation_, {"2.0.0", "1.0.0", 0}));
    const auto swapped = swap_installation(installation_, replacement_);
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(*swapped, SwapMethod::Exchange);
  }

  LaunchVerdict launch(LaunchCounting counting = LaunchCounting::Count) {
    return begin_launch(installation_, counting, "it did not finish starting");
  }

  test::TempDir dir_;
  fs::path installation_;
  fs::path replacement_;
};

TEST_F(Trial, ANewVersionThatNeverConfirmsIsReplacedByThePreviousAfterTwoLaunches) {
  install();
  EXPECT_EQ(installed_version(installation_), "2.0.0");
  EXPECT_EQ(installed_version(old_folder(installation_)), "1.0.0");
  EXPECT_FALSE(fs::exists(replacement_));

  for (int launches = 1; launches <= kTrialLaunches; ++launches) {
    SCOPED_TRACE(launches);
    const auto verdict = launch();
    EXPECT_EQ(verdict.kind, Kind::OnTrial);
    EXPECT_EQ(verdict.record.launches, launches);
    EXPECT_EQ(installed_version(installation_), "2.0.0");
  }
  // A launch counted by the version that started it is not counted again.
  EXPECT_EQ(launch(LaunchCounting::AlreadyCounted).kind, Kind::OnTrial);
  EXPECT_EQ(read_trial_record(installation_)->launches, kTrialLaunches);

  const auto verdict = launch();
  EXPECT_EQ(verdict.kind, Kind::RolledBack);
  EXPECT_EQ(verdict.method, SwapMethod::Exchange);
  EXPECT_EQ(installed_version(installation_), "1.0.0");
  EXPECT_EQ(test::read_text(installation_ / "tev"), "the executable of 1.0.0");
  EXPECT_FALSE(fs::exists(old_folder(installation_)));
  EXPECT_FALSE(fs::exists(trial_record_path(installation_)));

  // The previous version's next start reads why, once.
  const auto notice = take_rollback_notice(installation_);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->version, "2.0.0");
  EXPECT_EQ(notice->previous, "1.0.0");
  EXPECT_EQ(notice->reason, "it did not finish starting");
  EXPECT_FALSE(take_rollback_notice(installation_));
  EXPECT_EQ(launch().kind, Kind::Settled);
}

TEST_F(Trial, AConfirmedVersionStaysAndItsLaterStartsAreNotCounted) {
  install();
  EXPECT_EQ(launch().kind, Kind::OnTrial);
  confirm_trial(installation_);
  for (int start = 0; start < 3; ++start) EXPECT_EQ(launch().kind, Kind::Settled);
  EXPECT_EQ(installed_version(installation_), "2.0.0");
  remove_update_leftovers(installation_);
  EXPECT_FALSE(fs::exists(old_folder(installation_)));
}

TEST_F(Trial, AVersionOnTrialWithoutAPreviousOneStaysAndStopsCounting) {
  install();
  fs::remove_all(old_folder(installation_));
  for (int launches = 0; launches < kTrialLaunches; ++launches) (void)launch();
  const auto verdict = launch();
  EXPECT_EQ(verdict.kind, Kind::Settled);
  EXPECT_FALSE(verdict.problem.empty());
  EXPECT_EQ(installed_version(installation_), "2.0.0");
  EXPECT_FALSE(fs::exists(trial_record_path(installation_)));
}

// The process ends between the steps of an installation; the folder at the installation path
// works every time, and the next start knows whether a version is on trial.
TEST_F(Trial, AnInstallationInterruptedBetweenItsStepsLeavesAWorkingInstallation) {
  struct Case {
    const char* name;
    std::optional<SwapStep> stop_after;  // none: right after the record, before the swap
    const char* running;
    Kind next_start;
  };
  const Case cases[] = {
      {"recorded", std::nullopt, "1.0.0", Kind::Settled},
      {"exchanged", SwapStep::Exchanged, "2.0.0", Kind::OnTrial},
      {"synced", SwapStep::Synced, "2.0.0", Kind::OnTrial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation_);
    fs::remove_all(dir_.path() / ".tev.old");
    fs::remove(trial_record_path(installation_));
    make_version(installation_, "1.0.0");
    make_version(replacement_, "2.0.0");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!write_trial_record(installation_, {"2.0.0", "1.0.0", 0})) ::_exit(1);
      if (!c.stop_after) ::_exit(75);
      (void)swap_installation(installation_, replacement_, [&](SwapStep step) {
        if (step == *c.stop_after) ::_exit(75);
      });
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 75);
    EXPECT_EQ(installed_version(installation_), c.running);
    EXPECT_TRUE(fs::is_regular_file(installation_ / "tev"));
    EXPECT_EQ(launch().kind, c.next_start);
    if (c.next_start == Kind::Settled) {
      EXPECT_FALSE(fs::exists(trial_record_path(installation_)));
    }
  }
}

}  // namespace
}  // namespace tev::update
