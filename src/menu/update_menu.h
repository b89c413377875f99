#pragma once

// The application menu's two update items: "Check for Updates…" (always there) and "Restart to
// Update" (there while an update is offered or being installed). Their texts and enabled states
// follow the updater's phase; a publication from any thread records the wanted state and posts
// the change to the main thread only when that state changed.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/updater_state.h"
#include "platform/webview/app_menu.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::menu {

inline constexpr std::string_view kCheckItem = "tev.updates.check";
inline constexpr std::string_view kRestartItem = "tev.updates.restart";

enum class RestartMode { Enabled, Disabled, NotInMenu };

struct ItemsState {
  std::string check_text;
  std::optional<bool> check_enabled;  // unset: nothing asked yet
  std::string restart_text;           // not compared while the item is out of the menu
  RestartMode restart_mode = RestartMode::NotInMenu;

  bool operator==(const ItemsState& other) const;
};

// Whether the menu may offer to install: a copy the package manager updates never does.
enum class InstallOffer { Offered, NotOffered };

[[nodiscard]] ItemsState wanted_items_state(const lib::UpdatePhase& phase, InstallOffer offer);

// Managed record of the items, registered when they could be attached.
class UpdateMenuItems {
 public:
  explicit UpdateMenuItems(std::shared_ptr<tev::webview::AppMenu> menu);

  [[nodiscard]] tev::webview::AppMenu& menu() const { return *menu_; }

  // Stores `wanted` as requested; false when it equals what was requested before.
  bool request(const ItemsState& wanted);
  // Main thread: applies what differs from the applied state.
  void apply(const ItemsState& wanted);

 private:
  std::shared_ptr<tev::webview::AppMenu> menu_;
  std::mutex requested_mutex_;
  ItemsState requested_;
  std::mutex applied_mutex_;
  ItemsState applied_;
};

// Setup step: puts the check item into the application's own menu and registers the record, or
// logs why the items are missing.
void attach_update_menu_items(tev::webview::AppHandle& app);

// The menu part of publishing the update status.
void publish_update_menu(tev::webview::AppHandle& app, const lib::UpdatePhase& phase);

// The handler of chosen menu items: the two update items start their action on a task of its
// own; other items are ignored. Returns at once.
void on_update_menu_item(tev::webview::AppHandle& app, std::string_view id);

}  // namespace tev_desktop_lib::menu
