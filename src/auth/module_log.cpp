#include "auth/module_log.h"

#include <mutex>

namespace tev_desktop_lib::auth {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(target)) return existing;
  const auto fallback = spdlog::default_logger();
  auto logger =
      std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
  logger->set_level(fallback->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace tev_desktop_lib::auth
