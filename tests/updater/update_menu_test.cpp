#include <gtest/gtest.h>

#include "menu/update_menu.h"
#include "tests/updater/update_fixture.h"

namespace tev_desktop_lib::menu {
namespace {

using lib::UpdatePhase;
using tev::webview::AppMenu;

class UpdateMenu : public updater::UpdaterFixture {
 protected:
  UpdateMenu() {
    menu_ = std::make_shared<AppMenu>("Tev");
    (void)menu_->create_item({"tev.show", "Show Tev", true});
    (void)menu_->insert("tev.show", 0);
    app_.manage(menu_);
    attach_update_menu_items(app_);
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

TEST_F(UpdateMenu, TheItemsFollowThePhase) {
  ASSERT_TRUE(app_.state<UpdateMenuItems>());
  EXPECT_EQ(shown(), (std::vector<std::string>{"Show Tev", "Check for Updates\u2026"}));
  struct Case {
    UpdatePhase phase;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {UpdatePhase::checking(), {"Show Tev", "Checking for Updates\u2026 (disabled)"}},
      {UpdatePhase::available("1.0.0", std::nullopt),
       {"Show Tev", "Check for Updates\u2026", "Restart to Update"}},
      {UpdatePhase::downloading("1.0.0", 1, std::nullopt),
       {"Show Tev", "Check for Updates\u2026 (disabled)", "Downloading Update\u2026 (disabled)"}},
      {UpdatePhase::installing("1.0.0"),
       {"Show Tev", "Check for Updates\u2026 (disabled)", "Installing Update\u2026 (disabled)"}},
      {UpdatePhase::failed("1.0.0", "no"),
       {"Show Tev", "Check for Updates\u2026", "Restart to Update"}},
      {UpdatePhase::idle(), {"Show Tev", "Check for Updates\u2026"}},
      {UpdatePhase::check_failed("x"), {"Show Tev", "Check for Updates\u2026"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lib::update_phase_text(c.phase.kind));
    publish_update_menu(app_, c.phase);
    app_.run_posted();
    EXPECT_EQ(shown(), c.items);
  }
}

TEST_F(UpdateMenu, OnlyAChangeOfTheWantedStateReachesTheMainThread) {
  publish_update_menu(app_, UpdatePhase::downloading("1.0.0", 1, std::nullopt));
  EXPECT_EQ(app_.run_posted(), 1u);
  for (std::uint64_t downloaded : {2, 3, 4}) {
    publish_update_menu(app_, UpdatePhase::downloading("1.0.0", downloaded, 9));
  }
  EXPECT_EQ(app_.run_posted(), 0u);
}

TEST_F(UpdateMenu, ChoosingTheCheckItemStartsACheckAndOtherItemsAreIgnored) {
  menu_->set_handler([this](std::string_view id) { on_update_menu_item(app_, id); });
  menu_->activate("tev.show");
  EXPECT_EQ(state_->attention(), 0u);
  menu_->activate(kCheckItem);
  ASSERT_TRUE(eventually([&] { return state_->attention() == 1u; }));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return state_->phase() == UpdatePhase::up_to_date(); }));
}

TEST(UpdateMenuAttach, AnAppWithoutAMenuRunsWithoutTheItems) {
  tev::webview::FakeAppHandle app;
  attach_update_menu_items(app);
  EXPECT_FALSE(app.state<UpdateMenuItems>());
  publish_update_menu(app, UpdatePhase::available("1.0.0", std::nullopt));
  EXPECT_EQ(app.run_posted(), 0u);
}

}  // namespace
}  // namespace tev_desktop_lib::menu
