#pragma once

// The application menu as a model: a menu bar whose entries are submenus or items, each item
// with an identifier, a text and an enabled state, and a handler for chosen items. Built on
// GLib's menu model and actions (GMenu, GSimpleAction), so it works without a display; the GTK
// shell shows the same model. Main thread only, apart from construction.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev::webview {

class AppMenu {
 public:
  // A chosen item's identifier; runs on the main thread.
  using Handler = std::function<void(std::string_view id)>;

  struct Item {
    std::string id;
    std::string text;
    bool enabled = true;
  };

  // The default menu bar: one submenu, the application's own ("Tev"), holding `first_items`.
  explicit AppMenu(std::string app_name);
  ~AppMenu();
  AppMenu(const AppMenu&) = delete;
  AppMenu& operator=(const AppMenu&) = delete;

  void set_handler(Handler handler);

  // Entries of the menu bar; whether the first one is a submenu.
  [[nodiscard]] std::size_t bar_size() const;
  [[nodiscard]] bool starts_with_submenu() const;

  // Operations on the first submenu of the bar (the application's own). Each fails with a text
  // when the menu bar has no such submenu, the identifier is taken or unknown, or the position
  // is past the end.
  [[nodiscard]] Result<void, std::string> create_item(const Item& item);
  [[nodiscard]] Result<void, std::string> insert(std::string_view id, std::size_t position);
  [[nodiscard]] Result<void, std::string> remove(std::string_view id);
  [[nodiscard]] Result<void, std::string> set_text(std::string_view id, std::string_view text);
  [[nodiscard]] Result<void, std::string> set_enabled(std::string_view id, bool enabled);
  [[nodiscard]] bool contains(std::string_view id) const;

  // What the application's own menu shows, in order.
  [[nodiscard]] std::vector<Item> app_items() const;

  // Chooses an item as a click would (disabled items do nothing).
  void activate(std::string_view id);

  // The GMenuModel of the bar and the GActionGroup of the items (prefix "app"), for the shell.
  [[nodiscard]] void* menu_model() const;
  [[nodiscard]] void* action_group() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tev::webview
