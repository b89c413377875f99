#include "meeting_detector/meeting_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "recorder/atomic_file.h"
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

bool detection_enabled(const MeetingSettings& settings) {
  if (settings.mode != DetectionMode::Off) return true;
  for (const auto& [app, mode] : settings.appOverrides) {
    if (mode != DetectionMode::Off) return true;
  }
  return false;
}

bool SettingsPatch::asks_for_auto() const {
  if (mode == DetectionMode::Auto) return true;
  if (!appOverrides) return false;
  for (const auto& [app, entry] : *appOverrides) {
    if (entry == DetectionMode::Auto) return true;
  }
  return false;
}

namespace {

constexpr std::uint64_t kMaxMinutes = 4'294'967'295ULL;

tev::Result<std::optional<std::uint32_t>, std::string> patch_minutes(const nlohmann::json& patch,
                                                                     const char* key) {
  const auto found = patch.find(key);
  if (found == patch.end() || found->is_null()) return std::optional<std::uint32_t>();
  const std::string bad = std::string(key) + " must be a whole number of minutes";
  if (found->is_number_unsigned()) {
    const auto minutes = found->get<std::uint64_t>();
    if (minutes > kMaxMinutes) return tev::fail(bad);
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(minutes));
  }
  if (found->is_number_integer()) {
    const auto minutes = found->get<std::int64_t>();
    if (minutes < 0 || static_cast<std::uint64_t>(minutes) > kMaxMinutes) return tev::fail(bad);
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(minutes));
  }
  return tev::fail(bad);
}

tev::Result<DetectionMode, std::string> patch_mode(const nlohmann::json& value,
                                                   std::string_view where) {
  const auto mode =
      value.is_string() ? parse_detection_mode(value.get_ref<const std::string&>()) : std::nullopt;
  if (!mode) return tev::fail(std::string(where) + " must be \"off\", \"ask\" or \"auto\"");
  return *mode;
}

}  // namespace

tev::Result<SettingsPatch, std::string> parse_settings_patch(const nlohmann::json& value) {
  if (!value.is_object()) return tev::fail(std::string("patch must be an object"));
  for (const auto& [key, member] : value.items()) {
    if (key != "mode" && key != "endGraceMinutes" && key != "silenceStopMinutes" &&
        key != "appOverrides") {
      return tev::fail("patch has an unknown key " + key);
    }
  }
  SettingsPatch patch;
  if (const auto mode = value.find("mode"); mode != value.end() && !mode->is_null()) {
    auto parsed = patch_mode(*mode, "mode");
    if (!parsed) return tev::fail(parsed.error());
    patch.mode = *parsed;
  }
  auto grace = patch_minutes(value, "endGraceMinutes");
  if (!grace) return tev::fail(grace.error());
  patch.endGraceMinutes = *grace;
  auto silence = patch_minutes(value, "silenceStopMinutes");
  if (!silence) return tev::fail(silence.error());
  patch.silenceStopMinutes = *silence;
  if (const auto overrides = value.find("appOverrides");
      overrides != value.end() && !overrides->is_null()) {
    if (!overrides->is_object()) return tev::fail(std::string("appOverrides must be an object"));
    patch.appOverrides.emplace();
    // nlohmann::json keeps members in ascending byte order of their keys.
    for (const auto& [key, entry] : overrides->items()) {
      if (entry.is_null()) {
        patch.appOverrides->emplace_back(key, std::nullopt);
        continue;
      }
      auto mode = patch_mode(entry, "appOverrides." + key);
      if (!mode) return tev::fail(mode.error());
      patch.appOverrides->emplace_back(key, *mode);
    }
  }
  return patch;
}

tev::Result<MeetingSettings, std::string> apply_patch(const MeetingSettings& settings,
                                                      const SettingsPatch& patch) {
  MeetingSettings next = settings;
  if (patch.mode) next.mode = *patch.mode;
  if (patch.endGraceMinutes) next.endGraceMinutes = std::clamp(*patch.endGraceMinutes, 1u, 30u);
  if (patch.silenceStopMinutes) {
    next.silenceStopMinutes = std::clamp(*patch.silenceStopMinutes, 0u, 60u);
  }
  if (patch.appOverrides) {
    for (const auto& [key, mode] : *patch.appOverrides) {
      const auto id = normalize_app_id(key);
      if (!id) return tev::fail(std::string(kAppNotRecognised));
      if (mode) {
        next.appOverrides[*id] = *mode;
      } else {
        next.appOverrides.erase(*id);
      }
    }
    if (next.appOverrides.size() > kMaxAppOverrides) {
      return tev::fail(std::string(kTooManyOverrides));
    }
  }
  return next;
}

tev::Result<void, std::string> write_meeting_settings_file(const std::filesystem::path& path,
                                                           const MeetingSettings& settings) {
  if (path.has_parent_path()) {
    std::error_code error;
    const bool created = std::filesystem::create_directories(path.parent_path(), error);
    if (error) return tev::fail(error.message());
    // A new folder gets 0700; an existing one keeps what the person gave it.
    if (created) ::chmod(path.parent_path().c_str(), 0700);
  }
  auto written = recorder::write_file_atomic(path, meeting_settings_pretty(settings));
  if (!written) return tev::fail(written.error().message);
  return {};
}

}  // namespace tev_desktop_lib::meeting_detector
