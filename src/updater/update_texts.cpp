#include "updater/update_texts.h"

#include <algorithm>
#include <array>

namespace tev_desktop_lib::updater {
namespace {

constexpr std::array<std::string_view, 7> kNetworkWords = {
    "network", "request", "connect", "timed out", "timeout", "dns", "offline"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

template <std::size_t N>
bool has_any(const std::string& text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

}  // namespace

std::string check_failure_message(std::string_view error) {
  return std::string(has_any(ascii_lower(error), kNetworkWords) ? kCheckUnreachable : kCheckFailed);
}

std::string install_failure_message(std::string_view error) {
  const std::string lower = ascii_lower(error);
  if (lower.find("signature") != std::string::npos) return std::string(kNotVerified);
  constexpr std::array<std::string_view, 3> kWriteWords = {"permission", "denied", "read-only"};
  if (has_any(lower, kWriteWords)) return std::string(kCannotReplace);
  if (has_any(lower, kNetworkWords)) return std::string(kDownloadStopped);
  return std::string(kDidNotInstall);
}

std::string rolled_back_message(std::string_view version, std::string_view previous) {
  std::string text = "Tev " + std::string(version) + " didn't start, so Tev went back to ";
  text +=
      previous.empty() ? std::string("the previous version") : "version " + std::string(previous);
  return text + ".";
}

nlohmann::ordered_json status_payload(std::string_view current_version, std::uint32_t attention,
                                      const lib::UpdatePhase& phase, std::string_view updated_by) {
  using lib::UpdatePhaseKind;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["currentVersion"] = current_version;
  payload["attention"] = attention;
  payload["phase"] = lib::update_phase_text(phase.kind);
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  switch (phase.kind) {
    case UpdatePhaseKind::Idle:
    case UpdatePhaseKind::Checking:
    case UpdatePhaseKind::UpToDate:
      break;
    case UpdatePhaseKind::CheckFailed:
      payload["message"] = phase.message;
      break;
    case UpdatePhaseKind::Available:
      payload["version"] = phase.version;
      payload["notes"] = optional_text(phase.notes);
      break;
    case UpdatePhaseKind::Downloading:
      payload["version"] = phase.version;
      payload["downloaded"] = phase.downloaded;
      payload["total"] =
          phase.total ? nlohmann::ordered_json(*phase.total) : nlohmann::ordered_json(nullptr);
      break;
    case UpdatePhaseKind::Installing:
      payload["version"] = phase.version;
      break;
    case UpdatePhaseKind::Failed:
      payload["version"] = phase.version;
      payload["message"] = phase.message;
      break;
  }
  payload["updatedBy"] = updated_by;
  return payload;
}

}  // namespace tev_desktop_lib::updater
