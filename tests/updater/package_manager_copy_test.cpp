#include <gtest/gtest.h>

#include "menu/update_menu.h"
#include "tests/updater/update_fixture.h"
#include "updater/update_texts.h"

namespace tev_desktop_lib::updater {
namespace {

using lib::UpdatePhase;
using tev::webview::AppMenu;

// A copy installed by the package manager (no marker) still checks, but says who updates it and
// never offers, nor attempts, an installation of its own.
class PackageManagerCopy : public UpdaterFixture {
 protected:
  PackageManagerCopy() : UpdaterFixture(UpdatedBy::PackageManager) {
    std::filesystem::remove(installation_ / "self-update");
    menu_ = std::make_shared<AppMenu>("Tev");
    (void)menu_->create_item({"tev.show", "Show Tev", true});
    (void)menu_->insert("tev.show", 0);
    app_.manage(menu_);
    menu::attach_update_menu_items(app_);
  }

  std::vector<std::string> shown() const {
    std::vector<std::string> items;
    for (const auto& item : menu_->app_items()) {
      items.push_back(item.text + (item.enabled ? "" : " (disabled)"));
    }
    return items;
  }

  std::shared_ptr<AppMenu> menu_;
};

TEST_F(PackageManagerCopy, ACheckOffersTheVersionButNoInstallation) {
  script_->checks.push_back(std::optional(offer("0.3.0", "Fixes.")));
  runtime_.spawn(run_user_update_check(&app_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(1));
  // The phase changes on the update's thread before the menu's change is posted to the main
  // thread, which this test's thread plays: wait for the menu itself.
  const std::vector<std::string> offered{"Show Tev", "Check for Updates\u2026"};
  ASSERT_TRUE(eventually([&] {
    app_.run_posted();
    return state_->phase().kind == lib::UpdatePhaseKind::Available && shown() == offered;
  }));

  const auto status = current_update_status(app_);
  EXPECT_EQ(status["phase"], "available");
  EXPECT_EQ(status["version"], "0.3.0");
  EXPECT_EQ(status["updatedBy"], "packageManager");
  // Every status sent to the page says the same.
  for (const auto& event : app_.emitted()) {
    if (event.event == "updater://status") {
      EXPECT_EQ(event.payload["updatedBy"], "packageManager");
    }
  }

  // Asked anyway (an old page, a script): refused without a failure shown and without a download.
  const auto refused = runtime_.block_on(install_update(&app_));
  EXPECT_EQ(refused, std::string(kUpdatedByPackageManager));
  EXPECT_EQ(state_->phase(), UpdatePhase::available("0.3.0", "Fixes."));
  EXPECT_EQ(script_->download_count, 0);
  EXPECT_FALSE(state_->install_in_flight);
}

TEST(UpdateMenuItemsState, ACopyWithoutAnInstallOfItsOwnNeverShowsTheRestartItem) {
  for (const auto& phase : {UpdatePhase::idle(), UpdatePhase::available("1.0.0", std::nullopt),
                            UpdatePhase::failed("1.0.0", "no"), UpdatePhase::up_to_date()}) {
    SCOPED_TRACE(lib::update_phase_text(phase.kind));
    const auto wanted = menu::wanted_items_state(phase, menu::InstallOffer::NotOffered);
    EXPECT_EQ(wanted.restart_mode, menu::RestartMode::NotInMenu);
    EXPECT_EQ(wanted.check_enabled, true);
  }
  const auto checking =
      menu::wanted_items_state(UpdatePhase::checking(), menu::InstallOffer::NotOffered);
  EXPECT_EQ(checking.check_text, "Checking for Updates\u2026");
  EXPECT_EQ(checking.check_enabled, false);
}

}  // namespace
}  // namespace tev_desktop_lib::updater
