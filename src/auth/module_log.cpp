#include "auth/module_log.h"

#include "lib/logging.h"

namespace tev_desktop_lib::auth {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
  return lib::logger(target);
}

}  // namespace tev_desktop_lib::auth
