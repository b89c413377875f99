#pragma once

// The logger of a module path ("tev_desktop_lib::auth"): the log target of every line is its
// module.
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace tev_desktop_lib::auth {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target);

}  // namespace tev_desktop_lib::auth
