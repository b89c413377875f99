#include "lib/logging.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

namespace tev_desktop_lib::lib {

namespace {

// spdlog's own level names are lower case and say "warning"; the log's are these.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&,
              spdlog::memory_buf_t& out) override {
    const std::string_view name = level_name(message.level);
    out.append(name.data(), name.data() + name.size());
  }

  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARN";
      default:
        return "ERROR";
    }
  }
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Every logger of this module writes here; set-up puts the file behind it. Until then records go
// nowhere, so nothing ever reaches the console. A pattern set on loggers later (spdlog's global
// set_pattern reaches every registered logger) stops here instead of replacing the log's format.
class FanOut final : public spdlog::sinks::dist_sink<std::mutex> {
 protected:
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
};

const std::shared_ptr<FanOut>& fan_out() {
  static const auto sink = std::make_shared<FanOut>();
  return sink;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& name) {
  auto made = std::make_shared<spdlog::logger>(name, fan_out());
  made->set_level(spdlog::level::info);
  // A line is on disk as soon as it is written: the log is read after crashes.
  made->flush_on(spdlog::level::info);
  return made;
}

}  // namespace

tev::Result<std::filesystem::path, LogError> default_log_folder(std::string_view identifier) {
  std::filesystem::path base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && std::filesystem::path(state).is_absolute()) {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
      return tev::fail(LogError::NoHomeFolder);
    }
    base = std::filesystem::path(home) / ".local" / "state";
  }
  return base / std::string(identifier) / "logs";
}

tev::Result<std::shared_ptr<spdlog::sinks::sink>, LogError> make_log_sink(
    const LogSettings& settings) {
  std::error_code error;
  std::filesystem::create_directories(settings.folder, error);
  if (error) return tev::fail(LogError::CannotCreateFolder);
  std::shared_ptr<spdlog::sinks::sink> sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (settings.folder / settings.file_name).string(), settings.max_bytes,
        settings.rotated_files);
  } catch (const std::exception&) {
    return tev::fail(LogError::CannotOpenFile);
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelName>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  sink->set_formatter(std::move(formatter));
  sink->set_level(spdlog::level::info);
  return sink;
}

void keep_console_quiet() { spdlog::set_default_logger(logger("tev_desktop_lib")); }

tev::Result<void, LogError> setup_logging(const LogSettings& settings) {
  auto sink = make_log_sink(settings);
  if (!sink) return tev::fail(sink.error());
  fan_out()->set_sinks({*sink});
  std::lock_guard lock(registry_mutex());
  auto root = spdlog::get("tev_desktop_lib");
  if (!root) {
    root = make_logger("tev_desktop_lib");
    spdlog::register_logger(root);
  }
  spdlog::set_default_logger(root);
  return {};
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto made = make_logger(name);
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    // Another module registered this target meanwhile (without this mutex): use theirs.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return made;
}

}  // namespace tev_desktop_lib::lib
