#include "updater/update_commands.h"

#include "updater/update_service.h"

namespace tev_desktop_lib::updater {
namespace {

using tev::runtime::Task;

lib::Answer app_update_status(const lib::Call& call) { return current_update_status(call.app()); }

Task<lib::Answer> app_update_check(lib::Call call) {
  co_await run_user_update_check(&call.app());
  co_return nlohmann::ordered_json(nullptr);
}

Task<lib::Answer> app_update_install(lib::Call call) {
  if (auto refused = co_await install_update(&call.app())) {
    co_return tev::fail(nlohmann::ordered_json(*refused));
  }
  // The shell is restarting into the new version: this call is never answered.
  co_await tev::runtime::sleep(std::chrono::hours(24));
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_update_commands(lib::CommandTable& table) {
  table.add_sync("app_update_status", {}, app_update_status);
  table.add_async("app_update_check", {}, app_update_check);
  table.add_async("app_update_install", {}, app_update_install);
}

}  // namespace tev_desktop_lib::updater
