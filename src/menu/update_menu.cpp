#include "menu/update_menu.h"

#include "lib/logging.h"
#include "updater/update_service.h"

namespace tev_desktop_lib::menu {
namespace {

using lib::UpdatePhaseKind;

constexpr const char* kCheckText = "Check for Updates\u2026";
constexpr const char* kCheckingText = "Checking for Updates\u2026";
constexpr const char* kRestartText = "Restart to Update";
constexpr const char* kDownloadingText = "Downloading Update\u2026";
constexpr const char* kInstallingText = "Installing Update\u2026";

auto log() { return lib::logger("tev_desktop_lib::menu"); }

}  // namespace

bool ItemsState::operator==(const ItemsState& other) const {
  if (check_text != other.check_text || check_enabled != other.check_enabled ||
      restart_mode != other.restart_mode) {
    return false;
  }
  return restart_mode == RestartMode::NotInMenu || restart_text == other.restart_text;
}

ItemsState wanted_items_state(const lib::UpdatePhase& phase, InstallOffer offer) {
  if (offer == InstallOffer::NotOffered) {
    const bool checking = phase.kind == UpdatePhaseKind::Checking;
    return {checking ? kCheckingText : kCheckText, !checking, "", RestartMode::NotInMenu};
  }
  switch (phase.kind) {
    case UpdatePhaseKind::Idle:
    case UpdatePhaseKind::UpToDate:
    case UpdatePhaseKind::CheckFailed:
      return {kCheckText, true, "", RestartMode::NotInMenu};
    case UpdatePhaseKind::Checking:
      return {kCheckingText, false, "", RestartMode::NotInMenu};
    case UpdatePhaseKind::Available:
    case UpdatePhaseKind::Failed:
      return {kCheckText, true, kRestartText, RestartMode::Enabled};
    case UpdatePhaseKind::Downloading:
      return {kCheckText, false, kDownloadingText, RestartMode::Disabled};
    case UpdatePhaseKind::Installing:
      return {kCheckText, false, kInstallingText, RestartMode::Disabled};
  }
  return {kCheckText, true, "", RestartMode::NotInMenu};
}

UpdateMenuItems::UpdateMenuItems(std::shared_ptr<tev::webview::AppMenu> menu)
    : menu_(std::move(menu)),
      requested_{"", std::nullopt, "", RestartMode::NotInMenu},
      applied_{kCheckText, true, "", RestartMode::NotInMenu} {}

bool UpdateMenuItems::request(const ItemsState& wanted) {
  std::lock_guard lock(requested_mutex_);
  if (wanted == requested_) return false;
  requested_ = wanted;
  return true;
}

void UpdateMenuItems::apply(const ItemsState& wanted) {
  std::lock_guard lock(applied_mutex_);
  const auto failed = [](const std::string& error) {
    log()->warn("menu: the update items could not be changed: {}", error);
  };
  if (wanted.check_text != applied_.check_text || wanted.check_enabled != applied_.check_enabled) {
    if (auto done = menu_->set_text(kCheckItem, wanted.check_text); !done) {
      return failed(done.error());
    }
    if (auto done = menu_->set_enabled(kCheckItem, wanted.check_enabled.value_or(true)); !done) {
      return failed(done.error());
    }
    applied_.check_text = wanted.check_text;
    applied_.check_enabled = wanted.check_enabled;
  }
  if (wanted.restart_mode == RestartMode::NotInMenu) {
    if (menu_->contains(kRestartItem)) {
      if (auto done = menu_->remove(kRestartItem); !done) return failed(done.error());
    }
  } else {
    if (auto done = menu_->set_text(kRestartItem, wanted.restart_text); !done) {
      return failed(done.error());
    }
    if (auto done = menu_->set_enabled(kRestartItem, wanted.restart_mode == RestartMode::Enabled);
        !done) {
      return failed(done.error());
    }
    if (!menu_->contains(kRestartItem)) {
      if (auto done = menu_->insert(kRestartItem, 2); !done) return failed(done.error());
    }
  }
  applied_.restart_mode = wanted.restart_mode;
  applied_.restart_text = wanted.restart_text;
}

void attach_update_menu_items(tev::webview::AppHandle& app) {
  const auto reason = [&]() -> std::optional<std::string> {
    const auto menu = app.state<tev::webview::AppMenu>();
    if (!menu) return "the app has no menu";
    if (!menu->starts_with_submenu()) return "the menu bar doesn't start with the app's own menu";
    if (auto made = menu->create_item({std::string(kCheckItem), kCheckText, true}); !made) {
      return made.error();
    }
    if (auto made = menu->create_item({std::string(kRestartItem), kRestartText, true}); !made) {
      return made.error();
    }
    if (auto inserted = menu->insert(kCheckItem, 1); !inserted) return inserted.error();
    app.manage(std::make_shared<UpdateMenuItems>(menu));
    log()->info("menu: the update items are in the app menu");
    return std::nullopt;
  }();
  if (reason) log()->warn("menu: the update items are missing: {}", *reason);
}

void publish_update_menu(tev::webview::AppHandle& app, const lib::UpdatePhase& phase) {
  const auto items = app.state<UpdateMenuItems>();
  if (!items) return;
  const auto service = app.state<updater::UpdateService>();
  const bool offered = !service || service->services().updated_by == updater::UpdatedBy::Self;
  const ItemsState wanted =
      wanted_items_state(phase, offered ? InstallOffer::Offered : InstallOffer::NotOffered);
  if (!items->request(wanted)) return;
  tev::webview::AppHandle* handle = &app;
  app.post_to_main([handle, wanted] {
    if (const auto items = handle->state<UpdateMenuItems>()) items->apply(wanted);
  });
}

void on_update_menu_item(tev::webview::AppHandle& app, std::string_view id) {
  const auto service = app.state<updater::UpdateService>();
  if (!service) return;
  if (id == kCheckItem) {
    service->runtime().spawn(updater::run_user_update_check(&app));
  } else if (id == kRestartItem) {
    service->runtime().spawn(updater::restart_to_update(&app));
  }
}

}  // namespace tev_desktop_lib::menu
