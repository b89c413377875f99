#pragma once

// The program's log: one file, no console output. Each line is
//   [YYYY-MM-DD][HH:MM:SS][<target>][<LEVEL>] <message>
// with the date and time in UTC, the target the writing module's namespace path (for example
// "tev_desktop_lib::security") and LEVEL one of ERROR, WARN, INFO, DEBUG, TRACE. Records below
// INFO are dropped. The file is rotated when it would grow past its cap; the oldest rotated file
// goes when there are too many.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "platform/base/result.h"

namespace tev_desktop_lib::lib {

inline constexpr std::size_t kLogMaxBytes = 2'000'000;
inline constexpr std::size_t kLogRotatedFiles = 5;

struct LogSettings {
  std::filesystem::path folder;  // created when missing
  std::string file_name;         // the product name followed by ".log"
  std::size_t max_bytes = kLogMaxBytes;
  std::size_t rotated_files = kLogRotatedFiles;
};

enum class LogError { NoHomeFolder, CannotCreateFolder, CannotOpenFile };

// The per-user log folder of an application: $XDG_STATE_HOME/<identifier>/logs, with
// ~/.local/state when XDG_STATE_HOME is unset or not absolute.
[[nodiscard]] tev::Result<std::filesystem::path, LogError> default_log_folder(
    std::string_view identifier);

// The file sink with the line format, UTC times and the INFO threshold; its rotated files are
// named "<stem>.1<ext>" (newest) to "<stem>.<rotated_files><ext>".
[[nodiscard]] tev::Result<std::shared_ptr<spdlog::sinks::sink>, LogError> make_log_sink(
    const LogSettings& settings);

// Until setup_logging opens the file, every line goes nowhere, including those written through
// spdlog's default logger (which would write to the console): call it first thing at start-up.
void keep_console_quiet();

// Puts the file behind every logger made by logger() (before and after this call) and makes the
// logger of target "tev_desktop_lib" the default one. Called at start-up, before the modules log;
// a second call moves the log to the new settings.
[[nodiscard]] tev::Result<void, LogError> setup_logging(const LogSettings& settings);

// The logger of one target, writing to the log file once it is set up (and nowhere before). Any
// thread. Make every module's logger here rather than from spdlog's default console logger.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace tev_desktop_lib::lib
