#include <gtest/gtest.h>

#include "tests/updater/update_fixture.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::updater {
namespace {

using lib::UpdatePhase;
using lib::UpdatePhaseKind;

class Install : public UpdaterFixture {
 protected:
  std::optional<std::string> install() { return runtime_.block_on(install_update(&app_)); }
};

TEST_F(Install, RefusalsBeforeTheDownloadLeaveThePhaseAndTheFlag) {
  state_->set_phase(UpdatePhase::available("0.3.0", std::nullopt));
  // No update pending.
  EXPECT_EQ(install(), std::string(kNoUpdate));
  state_->set_pending(offer("0.3.0"));
  // A recording runs.
  recording_ = true;
  EXPECT_EQ(install(), std::string(kFinishRecordingFirst));
  recording_ = false;
  // Another installation runs.
  state_->install_in_flight = true;
  EXPECT_EQ(install(), std::string(kAlreadyInstalling));
  EXPECT_TRUE(state_->install_in_flight);
  EXPECT_EQ(state_->phase(), UpdatePhase::available("0.3.0", std::nullopt));
  EXPECT_TRUE(published_phases().empty());
  EXPECT_EQ(script_->download_count, 0);
}

TEST_F(Install, ACopyThatIsNotAPerUserInstallationIsRefusedBeforeDownloading) {
  std::filesystem::remove(installation_ / "self-update");  // as in a build folder
  state_->set_pending(offer("0.3.0"));
  EXPECT_EQ(install(), std::string(kNotSelfUpdating));
  EXPECT_EQ(state_->phase(), UpdatePhase::failed("0.3.0", std::string(kNotSelfUpdating)));
  EXPECT_EQ(script_->download_count, 0);
  EXPECT_FALSE(state_->install_in_flight);
}

TEST_F(Install, EveryFailureEndsInFailedWithItsTextAndClearsTheFlag) {
  struct Case {
    std::string download_error;
    std::string install_error;
    std::string_view text;
  };
  const Case cases[] = {
      {"", "The signature verification failed: the package does not match its signature",
       kNotVerified},
      {"", "the installation could not be moved aside: Permission denied", kCannotReplace},
      {"the download failed: the update server timed out: no data for 30 seconds", "",
       kDownloadStopped},
      {"the download failed: network transfer failed: the answer is too large", "",
       kDownloadStopped},
      {"", "the package's version 0.2.15 is not newer than 0.2.15", kDidNotInstall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    state_->set_pending(offer("0.3.0"));
    script_->download_result = c.download_error.empty()
                                   ? tev::Result<void, std::string>()
                                   : tev::Result<void, std::string>(tev::fail(c.download_error));
    script_->install_result = c.install_error.empty()
                                  ? tev::Result<void, std::string>()
                                  : tev::Result<void, std::string>(tev::fail(c.install_error));
    EXPECT_EQ(install(), std::string(c.text));
    EXPECT_EQ(state_->phase(), UpdatePhase::failed("0.3.0", std::string(c.text)));
    EXPECT_FALSE(state_->install_in_flight);
    EXPECT_TRUE(state_->pending());  // a new attempt can start
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Install, ProgressIsThrottledAndTheLastOneShowsTheWholeLength) {
  state_->set_pending(offer("0.3.0"));
  // The virtual clock stands still, so only the chunk that completes the length publishes.
  script_->chunks = {{400, 1000}, {400, 1000}, {200, 1000}};
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(state_->install_in_flight);  // never cleared once a restart was asked for
  std::vector<nlohmann::json> downloading;
  for (const auto& event : app_.emitted()) {
    if (event.payload["phase"] == "downloading") downloading.push_back(event.payload);
  }
  ASSERT_EQ(downloading.size(), 2u);
  EXPECT_EQ(downloading[0]["downloaded"], 0);
  EXPECT_EQ(downloading[0]["total"], nullptr);
  EXPECT_EQ(downloading[1]["downloaded"], 1000);
  EXPECT_EQ(downloading[1]["total"], 1000);
  EXPECT_EQ(published_phases(),
            (std::vector<std::string>{"downloading", "downloading", "installing"}));
}

TEST_F(Install, WithoutAnAnnouncedLengthTheTotalStaysNull) {
  state_->set_pending(offer("0.3.0"));
  script_->chunks = {{10, std::nullopt}, {10, std::nullopt}};
  script_->during_download = [this] { clock_->advance(std::chrono::milliseconds(500)); };
  script_->chunks.push_back({5, std::nullopt});
  EXPECT_EQ(install(), std::nullopt);
  for (const auto& event : app_.emitted()) {
    if (event.payload["phase"] == "downloading") {
      EXPECT_EQ(event.payload["total"], nullptr);
    }
  }
}

TEST_F(Install, ARecordingStartedDuringTheDownloadDefersTheRestart) {
  state_->set_pending(offer("0.3.0"));
  script_->during_download = [this] { recording_ = true; };
  EXPECT_EQ(install(), std::string(kInstalledAfterRecording));
  EXPECT_EQ(state_->phase(), UpdatePhase::failed("0.3.0", std::string(kInstalledAfterRecording)));
  EXPECT_EQ(restarts_, 0);
  EXPECT_FALSE(state_->install_in_flight);
}

TEST_F(Install, AnUpdateInstalledDuringARecordingIsRestartedIntoNotInstalledAgain) {
  state_->set_pending(offer("0.3.0"));
  // The first installation puts 0.3.0 in place while a recording starts.
  script_->during_download = [this] { recording_ = true; };
  ASSERT_EQ(install(), std::string(kInstalledAfterRecording));
  std::ofstream(installation_ / "self-update") << "0.3.0\n";
  recording_ = false;
  script_->during_download = nullptr;

  // "Restart to Update" once the recording has ended: straight into the version in place, so
  // the copy of the version that worked stays kept for a roll-back.
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(script_->download_count, 1);
  EXPECT_EQ(script_->install_count, 1);
}

TEST_F(Install, TheMenuItemAsksForAttentionBeforeAnyRefusal) {
  recording_ = true;
  runtime_.block_on(restart_to_update(&app_));
  EXPECT_EQ(state_->attention(), 1u);
  EXPECT_EQ(published_phases(), (std::vector<std::string>{"idle"}));
  EXPECT_EQ(app_.window_operations().front(), "show main");
}

}  // namespace
}  // namespace tev_desktop_lib::updater
