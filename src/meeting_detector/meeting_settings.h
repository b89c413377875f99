#pragma once

// The person's meeting-detection choices and their file, meeting-detection.json.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tev_desktop_lib::meeting_detector
