#include "meeting_detector/meeting_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "text/unicode_text.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

constexpr std::size_t kMaxAppIdBytes = 128;

// Any JSON number, rounded half away from zero and clamped; anything else keeps the default.
std::uint32_t rounded_minutes(const nlohmann::json& value, std::uint32_t fallback, double low,
                              double high) {
  if (!value.is_number()) return fallback;
  const double rounded = std::round(value.get<double>());
  return static_cast<std::uint32_t>(std::clamp(rounded, low, high));
}

nlohmann::ordered_json to_ordered_json(const MeetingSettings& settings) {
  nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
  for (const auto& [app, mode] : settings.appOverrides) {
    overrides[app] = detection_mode_json(mode);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = detection_mode_json(settings.mode);
  out["endGraceMinutes"] = settings.endGraceMinutes;
  out["silenceStopMinutes"] = settings.silenceStopMinutes;
  out["appOverrides"] = std::move(overrides);
  out["firstRunNoticeShown"] = settings.firstRunNoticeShown;
  return out;
}

}  // namespace

std::optional<DetectionMode> parse_detection_mode(std::string_view text) {
  if (text == "off") return DetectionMode::Off;
  if (text == "ask") return DetectionMode::Ask;
  if (text == "auto") return DetectionMode::Auto;
  return std::nullopt;
}

std::string_view detection_mode_json(DetectionMode mode) {
  switch (mode) {
    case DetectionMode::Off:
      return "off";
    case DetectionMode::Auto:
      return "auto";
    case DetectionMode::Ask:
      break;
  }
  return "ask";
}

std::string_view detection_mode_log_name(DetectionMode mode) {
  switch (mode) {
    case DetectionMode::Off:
      return "Off";
    case DetectionMode::Auto:
      return "Auto";
    case DetectionMode::Ask:
      break;
  }
  return "Ask";
}

std::optional<std::string> normalize_app_id(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxAppIdBytes) return std::nullopt;
  std::string id;
  id.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return std::nullopt;
    id.push_back(c);
  }
  return id;
}

MeetingSettings parse_meeting_settings(std::string_view text) {
  MeetingSettings settings;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return settings;

  if (const auto mode = document.find("mode"); mode != document.end() && mode->is_string()) {
    settings.mode =
        parse_detection_mode(mode->get_ref<const std::string&>()).value_or(settings.mode);
  }
  if (const auto grace = document.find("endGraceMinutes"); grace != document.end()) {
    settings.endGraceMinutes = rounded_minutes(*grace, settings.endGraceMinutes, 1, 30);
  }
  if (const auto silence = document.find("silenceStopMinutes"); silence != document.end()) {
    settings.silenceStopMinutes = rounded_minutes(*silence, settings.silenceStopMinutes, 0, 60);
  }
  if (const auto overrides = document.find("appOverrides");
      overrides != document.end() && overrides->is_object()) {
    // nlohmann::json keeps object members sorted by key bytes, the order they are visited in.
    for (const auto& [key, value] : overrides->items()) {
      if (settings.appOverrides.size() >= kMaxAppOverrides) break;
      const auto id = normalize_app_id(key);
      if (!id || !value.is_string()) continue;
      const auto mode = parse_detection_mode(value.get_ref<const std::string&>());
      if (!mode) continue;
      settings.appOverrides[*id] = *mode;
    }
  }
  if (const auto shown = document.find("firstRunNoticeShown");
      shown != document.end() && shown->is_boolean()) {
    settings.firstRunNoticeShown = shown->get<bool>();
  }
  return settings;
}

MeetingSettings read_meeting_settings_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  std::size_t filled = 0;
  bool failed = false;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || filled > kMaxSettingsFileBytes) return {};
  text.resize(filled);
  return parse_meeting_settings(text);
}

std::string meeting_settings_pretty(const MeetingSettings& settings) {
  return to_ordered_json(settings).dump(2);
}

std::string meeting_settings_json(const MeetingSettings& settings) {
  return to_ordered_json(settings).dump();
}

}  // namespace tev_desktop_lib::meeting_detector
