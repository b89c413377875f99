#include "dock/dock_commands.h"

#include "dock/dock_panel.h"
#include "security/link_policy.h"

namespace tev_desktop_lib::dock {
namespace {

lib::Answer dock_set_expanded(const lib::Call& call) {
  const DockSize size = call.arg("expanded").get<bool>() ? DockSize::Expanded : DockSize::Collapsed;
  if (auto state = call.app().state<lib::DockState>()) dock_resize(call.app(), *state, size);
  return nullptr;
}

lib::Answer dock_hide(const lib::Call& call) {
  if (auto panel = dock_panel(call.app())) panel->hide();
  return nullptr;
}

lib::Answer dock_open_note(const lib::Call& call) {
  security::show_main_window_at(call.app(), "/record");
  return nullptr;
}

}  // namespace

void register_dock_commands(lib::CommandTable& table) {
  table.add_sync("dock_set_expanded", {{"expanded", lib::ArgKind::Bool}}, dock_set_expanded);
  table.add_sync("dock_hide", {}, dock_hide);
  table.add_sync("dock_open_note", {}, dock_open_note);
}

}  // namespace tev_desktop_lib::dock
