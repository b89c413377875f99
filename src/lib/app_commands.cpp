#include "lib/app_commands.h"

#include "context/application_context.h"

namespace tev_desktop_lib::lib {

Answer app_config(const Call&) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["apiBaseUrl"] = context::api_origin();
  answer["version"] = context::application_context().version;
  return answer;
}

void register_app_commands(CommandTable& table) { table.add_sync("app_config", {}, app_config); }

}  // namespace tev_desktop_lib::lib
