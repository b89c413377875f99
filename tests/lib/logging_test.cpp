#include "lib/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tev_desktop_lib::lib {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tev-log-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &tm);
  return text;
}

// Before the file is open, lines go nowhere: neither the modules' loggers nor spdlog's default
// one write to the console; once it is open, the default logger's lines reach the file.
TEST(Logging, NothingReachesTheConsoleBeforeOrAfterTheFileOpens) {
  keep_console_quiet();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  spdlog::warn("early warning from the shell layer");
  logger("tev_desktop_lib::security")->error("early error");
  TempFolder folder;
  ASSERT_TRUE(setup_logging({folder.path(), "Tev.log"}));
  spdlog::warn("later warning from the shell layer");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto lines = lines_of(folder.path() / "Tev.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[tev_desktop_lib][WARN] later warning from the shell layer"),
            std::string::npos)
      << lines[0];
}

TEST(Logging, WritesOneFormattedLinePerRecordAtInfoAndAbove) {
  TempFolder folder;
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(setup_logging({folder.path() / "logs", "Tev.log"}).has_value());
  auto security = logger("tev_desktop_lib::security");
  security->trace("trace record");
  security->debug("debug record");
  security->info("menu: the update items are missing: the app has no menu");
  security->warn("a warning");
  security->error("an error");
  security->critical("a critical record");
  // A pattern set later on every logger does not change the log's lines.
  spdlog::set_pattern("%v");
  logger("tev_desktop_lib::recorder")->info("recording started");
  spdlog::info("from the default logger");
  const auto after = std::chrono::system_clock::now();

  const auto lines = lines_of(folder.path() / "logs" / "Tev.log");
  const std::regex format(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z_:]+)\]\[([A-Z]+)\] (.*)$)");
  const struct {
    const char* target;
    const char* level;
    const char* message;
  } expected[] = {
      {"tev_desktop_lib::security", "INFO",
       "menu: the update items are missing: the app has no menu"},
      {"tev_desktop_lib::security", "WARN", "a warning"},
      {"tev_desktop_lib::security", "ERROR", "an error"},
      {"tev_desktop_lib::security", "ERROR", "a critical record"},
      {"tev_desktop_lib::recorder", "INFO", "recording started"},
      {"tev_desktop_lib", "INFO", "from the default logger"},
  };
  ASSERT_EQ(lines.size(), std::size(expected)) << "DEBUG and TRACE records are dropped";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, format));
    EXPECT_EQ(match[1], expected[i].target);
    EXPECT_EQ(match[2], expected[i].level);
    EXPECT_EQ(match[3], expected[i].message);
    // Times are UTC: the stamp lies between the clock's UTC readings around the writes.
    const std::string stamp = lines[i].substr(0, 22);
    EXPECT_GE(stamp, utc_stamp(before));
    EXPECT_LE(stamp, utc_stamp(after));
  }
}

TEST(Logging, RotatesAtTheCapAndKeepsFiveRotatedFiles) {
  TempFolder folder;
  auto sink = make_log_sink({folder.path(), "Tev.log"});
  ASSERT_TRUE(sink.has_value());
  spdlog::logger log("tev_desktop_lib::updater", *sink);
  const std::string message(99'950, 'x');  // a line of about 100,000 bytes
  const fs::path current = folder.path() / "Tev.log";

  for (int i = 0; i < 19; ++i) log.info("updater: {} {}", i, message);
  log.flush();
  EXPECT_FALSE(fs::exists(folder.path() / "Tev.1.log")) << "under 2,000,000 bytes: one file";
  EXPECT_LE(fs::file_size(current), kLogMaxBytes);

  for (int i = 19; i < 140; ++i) log.info("updater: {} {}", i, message);
  log.flush();
  EXPECT_LE(fs::file_size(current), kLogMaxBytes);
  for (int n = 1; n <= 5; ++n) {
    const fs::path rotated = folder.path() / ("Tev." + std::to_string(n) + ".log");
    ASSERT_TRUE(fs::exists(rotated)) << rotated;
    EXPECT_LE(fs::file_size(rotated), kLogMaxBytes);
    EXPECT_GT(fs::file_size(rotated), kLogMaxBytes - 110'000) << "rotated only when full";
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 6u) << "the current file and five rotated ones; older ones are removed";
  // The newest record is in the current file, the oldest kept one in the fifth rotated file.
  const auto last = lines_of(current);
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().find("updater: 139 "), std::string::npos);
}

TEST(Logging, TheDefaultFolderFollowsTheStateHome) {
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = saved_state ? saved_state : "";
  const char* saved_home_text = std::getenv("HOME");
  const std::string saved_home = saved_home_text ? saved_home_text : "";
  ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  EXPECT_EQ(default_log_folder("ai.tevlumen.desktop").value(),
            fs::path("/var/tmp/state/ai.tevlumen.desktop/logs"));
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_log_folder("ai.tevlumen.desktop").value(),
            fs::path("/home/someone/.local/state/ai.tevlumen.desktop/logs"));
  ::unsetenv("HOME");
  EXPECT_FALSE(default_log_folder("ai.tevlumen.desktop").has_value());
  if (saved_state) {
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  if (saved_home_text) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tev_desktop_lib::lib
