#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/update/installation.h"
#include "platform/update/self_updater.h"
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
    ASSERT_TRUE(write_trial_record(installation_, {"2.0.0", "1.0.0", 0, {}}));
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

// 2.0.0 is installed while a recording runs and never starts; 3.0.0 is found and installed while
// 1.0.0 still runs. Signed packages go through the component, as the updater installs them.
TEST_F(Trial, ASecondUpdateBeforeTheFirstStartedKeepsTheVersionThatStarted) {
  const auto key = test::make_signing_key(dir_.path(), "release");
  SelfUpdaterSettings settings;
  settings.public_key = key.public_key;
  settings.running_version = "1.0.0";
  settings.installation = installation_;
  auto component = create_self_updater(settings);
  ASSERT_TRUE(component) << component.error();
  const auto install_package = [&](const std::string& version) -> Result<void, std::string> {
    auto staging = make_staging_folder(installation_);
    if (!staging) return fail(staging.error());
    const fs::path package = *staging / "package.tar.gz";
    const std::string top = "tev-" + version;
    test::write_tar_gz(package,
                       {{test::TarEntry::Kind::Folder, top, "", 0755},
                        {test::TarEntry::Kind::File, top + "/tev", "the executable of " + version},
                        {test::TarEntry::Kind::File, top + "/self-update", version + "\n"}});
    UpdateDescriptor update;
    update.version = version;
    update.signature = test::sign_file(package, key, "tev " + version);
    return (*component)->install(update, package);
  };
  for (const char* version : {"2.0.0", "3.0.0"}) {
    const auto installed = install_package(version);
    ASSERT_TRUE(installed) << installed.error();
  }
  EXPECT_EQ(installed_version(installation_), "3.0.0");
  EXPECT_EQ(installed_version(old_folder(installation_)), "1.0.0");

  for (int launches = 0; launches < kTrialLaunches; ++launches) {
    EXPECT_EQ(launch().kind, Kind::OnTrial);
  }
  EXPECT_EQ(launch().kind, Kind::RolledBack);
  EXPECT_EQ(installed_version(installation_), "1.0.0");
  EXPECT_EQ(test::read_text(installation_ / "tev"), "the executable of 1.0.0");
  const auto notice = take_rollback_notice(installation_);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->version, "3.0.0");
  EXPECT_EQ(notice->previous, "1.0.0");
}

// The process ends between the steps of an installation; the folder at the installation path
// works every time, and the next start knows whether a version is on trial.
TEST_F(Trial, AnInstallationInterruptedBetweenItsStepsLeavesAWorkingInstallation) {
  struct Case {
    const char* name;
    SwapStep stop_after;
    // 1.0.0 runs; with this version already on trial in place, never started.
    std::optional<std::string> untried;
    const char* running;
    Kind next_start;
  };
  const Case cases[] = {
      {"recorded", SwapStep::Recorded, std::nullopt, "1.0.0", Kind::Settled},
      {"exchanged", SwapStep::Exchanged, std::nullopt, "2.0.0", Kind::OnTrial},
      {"synced", SwapStep::Synced, std::nullopt, "2.0.0", Kind::OnTrial},
      // The untried version stays on trial, and 1.0.0 stays kept for it.
      {"recorded over an untried one", SwapStep::Recorded, "1.5.0", "1.5.0", Kind::OnTrial},
      {"exchanged with an untried one", SwapStep::Exchanged, "1.5.0", "2.0.0", Kind::OnTrial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation_);
    fs::remove_all(dir_.path() / ".tev.old");
    fs::remove(trial_record_path(installation_));
    make_version(installation_, "1.0.0");
    make_version(replacement_, "2.0.0");
    if (c.untried) {
      const fs::path untried = dir_.path() / "untried";
      make_version(untried, *c.untried);
      ASSERT_TRUE(install_on_trial(installation_, untried, *c.untried, "1.0.0"));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)install_on_trial(installation_, replacement_, "2.0.0", "1.0.0", [&](SwapStep step) {
        if (step == c.stop_after) ::_exit(75);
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
    // The version that started stays kept whichever one is on trial.
    if (c.untried) {
      EXPECT_EQ(installed_version(old_folder(installation_)), "1.0.0");
    }
  }
}

}  // namespace
}  // namespace tev::update
