#pragma once

// The person's meeting-detection choices and their file, meeting-detection.json.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace tev_desktop_lib::meeting_detector {

enum class DetectionMode { Off = 0, Ask = 1, Auto = 2 };

// "off", "ask", "auto": exactly these lower-case words are modes.
[[nodiscard]] std::optional<DetectionMode> parse_detection_mode(std::string_view text);
[[nodiscard]] std::string_view detection_mode_json(DetectionMode mode);
[[nodiscard]] std::string_view detection_mode_log_name(DetectionMode mode);  // "Off", "Ask", "Auto"

struct MeetingSettings {
  DetectionMode mode = DetectionMode::Ask;
  std::uint32_t endGraceMinutes = 2;
  std::uint32_t silenceStopMinutes = 5;
  std::map<std::string, DetectionMode> appOverrides;  // ordered by the bytes of the key
  bool firstRunNoticeShown = false;

  bool operator==(const MeetingSettings&) const = default;
};

inline constexpr std::size_t kMaxAppOverrides = 64;
inline constexpr std::size_t kMaxSettingsFileBytes = 65'536;
inline constexpr const char* kMeetingSettingsFileName = "meeting-detection.json";

// Trims white space, lowers ASCII capitals, and accepts 1 to 128 bytes of a-z, 0-9, ".", "-", "_".
[[nodiscard]] std::optional<std::string> normalize_app_id(std::string_view text);

// Reads the settings file leniently: a missing, unreadable, oversized or malformed file gives
// the defaults, and each member that is absent or unusable keeps its default. At most one byte
// past the limit is read, so a huge or endless file costs nothing.
[[nodiscard]] MeetingSettings read_meeting_settings_file(const std::filesystem::path& path);

// The same, from the file's text.
[[nodiscard]] MeetingSettings parse_meeting_settings(std::string_view text);

// The file's pretty form (two-space indent, no final newline) and the compact form the pages get.
[[nodiscard]] std::string meeting_settings_pretty(const MeetingSettings& settings);
[[nodiscard]] std::string meeting_settings_json(const MeetingSettings& settings);

// True when some application's effective mode is ask or auto.
[[nodiscard]] bool detection_enabled(const MeetingSettings& settings);

// The argument "patch" of meeting_settings_set, checked: every key is one of the four, modes are
// the three words and minutes whole numbers from 0 to 4294967295. Null means "unchanged" (and,
// inside "appOverrides", "remove this application's entry").
struct SettingsPatch {
  std::optional<DetectionMode> mode;
  std::optional<std::uint32_t> endGraceMinutes;
  std::optional<std::uint32_t> silenceStopMinutes;
  // Raw keys as given, in ascending byte order; an absent mode removes the entry.
  std::optional<std::vector<std::pair<std::string, std::optional<DetectionMode>>>> appOverrides;

  // Whether the patch asks for automatic recording anywhere.
  [[nodiscard]] bool asks_for_auto() const;
};

// The key or value the argument fails on (for the shell's argument error), or the patch.
[[nodiscard]] tev::Result<SettingsPatch, std::string> parse_settings_patch(
    const nlohmann::json& value);

// Applies the patch to a copy of the settings and answers it; on an error the settings stay as
// they were and the answer is the error text for the page: "That app isn't recognised." or
// "Too many apps have their own setting.".
[[nodiscard]] tev::Result<MeetingSettings, std::string> apply_patch(const MeetingSettings& settings,
                                                                    const SettingsPatch& patch);

inline constexpr std::string_view kAppNotRecognised = "That app isn't recognised.";
inline constexpr std::string_view kTooManyOverrides = "Too many apps have their own setting.";

// Writes the pretty form atomically (folder created with mode 0700, file 0600); the error text
// of the first failing step.
[[nodiscard]] tev::Result<void, std::string> write_meeting_settings_file(
    const std::filesystem::path& path, const MeetingSettings& settings);

}  // namespace tev_desktop_lib::meeting_detector
