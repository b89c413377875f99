#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace tev_desktop_lib::recorder {

// The logger whose target is "tev_desktop_lib::recorder", sharing the default logger's sinks.
[[nodiscard]] std::shared_ptr<spdlog::logger> recorder_log();

}  // namespace tev_desktop_lib::recorder
