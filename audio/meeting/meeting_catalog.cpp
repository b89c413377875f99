#include "audio/meeting/meeting_catalog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/core/event_queue.h"

namespace TevAudio {
namespace MeetingCatalog {
namespace {

using namespace std::string_view_literals;

constexpr std::array<Entry, 16> kNative{{
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.teams", "Microsoft Teams"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.apple.facetime", "FaceTime"},
    {"cisco-systems.spark", "Webex"},
    {"com.cisco.webexmeetingsapp", "Webex"},
    {"com.webex.meetingmanager", "Webex"},
    {"com.logmein.gotomeeting", "GoTo"},
    {"com.logmein.goto", "GoTo"},
    {"com.hnc.discord", "Discord"},
    {"com.hnc.discordptb", "Discord"},
    {"com.hnc.discordcanary", "Discord"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"net.whatsapp.whatsapp", "WhatsApp"},
    {"com.tdesktop.telegram", "Telegram"},
    {"ru.keepcoder.telegram", "Telegram"},
}};

constexpr std::array<Entry, 13> kBrowsers{{
    {"com.google.chrome", "Chrome"},
    {"company.thebrowser", "Arc"},
    {"net.imput.helium", "Helium"},
    {"org.mozilla.firefox", "Firefox"},
    {"org.mozilla.nightly", "Firefox Nightly"},
    {"org.chromium.chromium", "Chromium"},
    {"com.openai.atlas", "ChatGPT Atlas"},
    {"com.microsoft.edgemac", "Edge"},
    {"com.brave.browser", "Brave"},
    {"com.operasoftware.opera", "Opera"},
    {"com.vivaldi.vivaldi", "Vivaldi"},
    {"com.apple.safari", "Safari"},
    {"com.apple.webkit.gpu", "Safari"},
}};

// The Linux names of each application, from its packages: the .deb/.rpm programs and desktop
// files, the Flathub and Snap Store ids. Rows not listed have no Linux client.
constexpr std::array kZoomExe{"zoom"sv, "zoom.real"sv, "ZoomLauncher"sv, "ZoomWebviewHost"sv};
constexpr std::array kZoomDesktop{"Zoom"sv, "us.zoom.Zoom"sv};
constexpr std::array kZoomFlatpak{"us.zoom.Zoom"sv};
constexpr std::array kZoomSnap{"zoom-client"sv};
constexpr std::array kZoomPaths{"/opt/zoom/"sv};

constexpr std::array kTeamsExe{"teams"sv, "teams-insiders"sv, "teams-for-linux"sv};
constexpr std::array kTeamsDesktop{"teams"sv, "teams-insiders"sv, "teams-for-linux"sv};
constexpr std::array kTeamsFlatpak{"com.github.IsmaelMartinez.teams_for_linux"sv};
constexpr std::array kTeamsSnap{"teams-for-linux"sv};

constexpr std::array kWebexExe{"CiscoCollabHost"sv, "webex"sv};
constexpr std::array kWebexDesktop{"webex"sv};
constexpr std::array kWebexPaths{"/opt/Webex/"sv};

constexpr std::array kDiscordExe{"Discord"sv, "discord"sv};
constexpr std::array kDiscordDesktop{"discord"sv, "com.discordapp.Discord"sv};
constexpr std::array kDiscordFlatpak{"com.discordapp.Discord"sv};
constexpr std::array kDiscordSnap{"discord"sv};
constexpr std::array kDiscordPtbExe{"DiscordPTB"sv, "discord-ptb"sv};
constexpr std::array kDiscordPtbDesktop{"discord-ptb"sv};
constexpr std::array kDiscordCanaryExe{"DiscordCanary"sv, "discord-canary"sv};
constexpr std::array kDiscordCanaryDesktop{"discord-canary"sv};
constexpr std::array kDiscordCanaryFlatpak{"com.discordapp.DiscordCanary"sv};

constexpr std::array kSlackExe{"slack"sv};
constexpr std::array kSlackDesktop{"slack"sv, "com.slack.Slack"sv};
constexpr std::array kSlackFlatpak{"com.slack.Slack"sv};
constexpr std::array kSlackSnap{"slack"sv};
constexpr std::array kSlackPaths{"/usr/lib/slack/"sv};

constexpr std::array kTelegramExe{"telegram-desktop"sv, "Telegram"sv};
constexpr std::array kTelegramDesktop{"org.telegram.desktop"sv, "telegram-desktop"sv,
                                      "telegramdesktop"sv};
constexpr std::array kTelegramFlatpak{"org.telegram.desktop"sv};
constexpr std::array kTelegramSnap{"telegram-desktop"sv};

constexpr std::array kChromeExe{"chrome"sv, "google-chrome"sv, "google-chrome-stable"sv,
                                "google-chrome-beta"sv, "google-chrome-unstable"sv};
constexpr std::array kChromeDesktop{"google-chrome"sv, "google-chrome-beta"sv,
                                    "google-chrome-unstable"sv, "com.google.Chrome"sv};
constexpr std::array kChromeFlatpak{"com.google.Chrome"sv, "com.google.ChromeDev"sv};
constexpr std::array kChromePaths{"/opt/google/chrome/"sv, "/opt/google/chrome-beta/"sv,
                                  "/opt/google/chrome-unstable/"sv};

constexpr std::array kFirefoxExe{"firefox"sv, "firefox-esr"sv, "firefox-bin"sv};
constexpr std::array kFirefoxDesktop{"firefox"sv, "firefox-esr"sv, "org.mozilla.firefox"sv,
                                     "firefox_firefox"sv};
constexpr std::array kFirefoxFlatpak{"org.mozilla.firefox"sv};
constexpr std::array kFirefoxSnap{"firefox"sv};
constexpr std::array kFirefoxPaths{"/usr/lib/firefox/"sv, "/usr/lib/firefox-esr/"sv,
                                   "/usr/lib64/firefox/"sv, "/opt/firefox/"sv};

constexpr std::array kNightlyExe{"firefox-nightly"sv};
constexpr std::array kNightlyDesktop{"firefox-nightly"sv};
constexpr std::array kNightlyPaths{"/opt/firefox-nightly/"sv};

constexpr std::array kChromiumExe{"chromium"sv, "chromium-browser"sv};
constexpr std::array kChromiumDesktop{"chromium"sv, "chromium-browser"sv, "org.chromium.Chromium"sv,
                                      "chromium_chromium"sv};
constexpr std::array kChromiumFlatpak{"org.chromium.Chromium"sv};
constexpr std::array kChromiumSnap{"chromium"sv};
constexpr std::array kChromiumPaths{"/usr/lib/chromium/"sv, "/usr/lib/chromium-browser/"sv,
                                    "/usr/lib64/chromium-browser/"sv};

constexpr std::array kEdgeExe{"msedge"sv, "microsoft-edge"sv, "microsoft-edge-stable"sv,
                              "microsoft-edge-beta"sv, "microsoft-edge-dev"sv};
constexpr std::array kEdgeDesktop{"microsoft-edge"sv, "microsoft-edge-beta"sv,
                                  "microsoft-edge-dev"sv, "com.microsoft.Edge"sv};
constexpr std::array kEdgeFlatpak{"com.microsoft.Edge"sv};
constexpr std::array kEdgePaths{"/opt/microsoft/msedge/"sv, "/opt/microsoft/msedge-beta/"sv,
                                "/opt/microsoft/msedge-dev/"sv};

constexpr std::array kBraveExe{"brave"sv, "brave-browser"sv, "brave-browser-stable"sv};
constexpr std::array kBraveDesktop{"brave-browser"sv, "com.brave.Browser"sv, "brave_brave"sv};
constexpr std::array kBraveFlatpak{"com.brave.Browser"sv};
constexpr std::array kBraveSnap{"brave"sv};
constexpr std::array kBravePaths{"/opt/brave.com/brave/"sv, "/opt/brave.com/brave-beta/"sv};

constexpr std::array kOperaExe{"opera"sv};
constexpr std::array kOperaDesktop{"opera"sv, "com.opera.Opera"sv, "opera_opera"sv};
constexpr std::array kOperaFlatpak{"com.opera.Opera"sv};
constexpr std::array kOperaSnap{"opera"sv};
constexpr std::array kOperaPaths{"/usr/lib/x86_64-linux-gnu/opera/"sv, "/opt/opera/"sv};

constexpr std::array kVivaldiExe{"vivaldi"sv, "vivaldi-bin"sv, "vivaldi-stable"sv};
constexpr std::array kVivaldiDesktop{"vivaldi-stable"sv, "com.vivaldi.Vivaldi"sv,
                                     "vivaldi_vivaldi-stable"sv};
constexpr std::array kVivaldiFlatpak{"com.vivaldi.Vivaldi"sv};
constexpr std::array kVivaldiSnap{"vivaldi"sv};
constexpr std::array kVivaldiPaths{"/opt/vivaldi/"sv, "/opt/vivaldi-snapshot/"sv};

constexpr std::span<const std::string_view> kNone{};

constexpr std::array<LinuxClient, 16> kLinux{{
    {"us.zoom.xos", kZoomExe, kZoomDesktop, kZoomFlatpak, kZoomSnap, kZoomPaths},
    {"com.microsoft.teams", kTeamsExe, kTeamsDesktop, kTeamsFlatpak, kTeamsSnap, kNone},
    {"cisco-systems.spark", kWebexExe, kWebexDesktop, kNone, kNone, kWebexPaths},
    {"com.hnc.discord", kDiscordExe, kDiscordDesktop, kDiscordFlatpak, kDiscordSnap, kNone},
    {"com.hnc.discordptb", kDiscordPtbExe, kDiscordPtbDesktop, kNone, kNone, kNone},
    {"com.hnc.discordcanary", kDiscordCanaryExe, kDiscordCanaryDesktop, kDiscordCanaryFlatpak,
     kNone, kNone},
    {"com.tinyspeck.slackmacgap", kSlackExe, kSlackDesktop, kSlackFlatpak, kSlackSnap, kSlackPaths},
    {"com.tdesktop.telegram", kTelegramExe, kTelegramDesktop, kTelegramFlatpak, kTelegramSnap,
     kNone},
    {"com.google.chrome", kChromeExe, kChromeDesktop, kChromeFlatpak, kNone, kChromePaths},
    {"org.mozilla.firefox", kFirefoxExe, kFirefoxDesktop, kFirefoxFlatpak, kFirefoxSnap,
     kFirefoxPaths},
    {"org.mozilla.nightly", kNightlyExe, kNightlyDesktop, kNone, kNone, kNightlyPaths},
    {"org.chromium.chromium", kChromiumExe, kChromiumDesktop, kChromiumFlatpak, kChromiumSnap,
     kChromiumPaths},
    {"com.microsoft.edgemac", kEdgeExe, kEdgeDesktop, kEdgeFlatpak, kNone, kEdgePaths},
    {"com.brave.browser", kBraveExe, kBraveDesktop, kBraveFlatpak, kBraveSnap, kBravePaths},
    {"com.operasoftware.opera", kOperaExe, kOperaDesktop, kOperaFlatpak, kOperaSnap, kOperaPaths},
    {"com.vivaldi.vivaldi", kVivaldiExe, kVivaldiDesktop, kVivaldiFlatpak, kVivaldiSnap,
     kVivaldiPaths},
}};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowered(a) == lowered(b);
}

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
}

bool containsIgnoringCase(std::span<const std::string_view> list, std::string_view value) {
  if (value.empty()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view item) { return equalIgnoringCase(item, value); });
}

bool underInstallPath(std::span<const std::string_view> paths, std::string_view path) {
  return !path.empty() && std::any_of(paths.begin(), paths.end(), [&](std::string_view folder) {
    return path.starts_with(folder);
  });
}

std::string_view withoutDesktopSuffix(std::string_view id) {
  constexpr std::string_view kSuffix = ".desktop";
  if (id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
  return id;
}

std::string_view fileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ownMatch(const LinuxClient& client, const LinuxIdentity& identity) {
  return containsIgnoringCase(client.flatpakIds, identity.flatpakId) ||
         contains(client.snapNames, identity.snapName) ||
         contains(client.desktopIds, withoutDesktopSuffix(identity.desktopId)) ||
         contains(client.executables, identity.executable) ||
         contains(client.executables, identity.binary) ||
         underInstallPath(client.installPaths, identity.executablePath);
}

std::optional<Entry> rowById(std::string_view id, std::span<const Entry> table) {
  for (const Entry& entry : table) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

std::optional<Match> matchClient(const LinuxClient& client) {
  if (auto row = rowById(client.id, kNative)) return Match{*row, CallKind::native};
  if (auto row = rowById(client.id, kBrowsers)) return Match{*row, CallKind::browser};
  return std::nullopt;
}

// The row with the longest id among those `accepts` takes; the earlier one on a tie.
template <class F>
std::optional<Entry> longestMatch(std::span<const Entry> table, F&& accepts) {
  std::optional<Entry> best;
  for (const Entry& entry : table) {
    if (accepts(entry) && (!best || entry.id.size() > best->id.size())) best = entry;
  }
  return best;
}

}  // namespace

std::span<const Entry> nativeTable() { return kNative; }
std::span<const Entry> browserTable() { return kBrowsers; }

std::span<const LinuxClient> linuxClients() { return kLinux; }

std::optional<Entry> matchNative(std::string_view bundleID) {
  const std::string id = lowered(bundleID);
  if (auto exact = rowById(id, kNative)) return exact;
  return longestMatch(kNative, [&](const Entry& entry) {
    return id.size() > entry.id.size() && id.starts_with(entry.id) && id[entry.id.size()] == '.';
  });
}

std::optional<Entry> matchBrowser(std::string_view bundleID) {
  const std::string id = lowered(bundleID);
  return longestMatch(kBrowsers, [&](const Entry& entry) { return id.starts_with(entry.id); });
}

std::optional<Match> matchLinux(const LinuxIdentity& identity) {
  // Native rows come first in the table, so a native client wins over a browser.
  for (const LinuxClient& client : kLinux) {
    if (ownMatch(client, identity)) return matchClient(client);
  }
  // A helper started by a browser (renderer, audio service) may run a program of another name;
  // the browser above it names the call's application.
  for (const std::string& path : identity.ancestorPaths) {
    for (const LinuxClient& client : kLinux) {
      const bool browserProgram = underInstallPath(client.installPaths, path) ||
                                  contains(client.executables, fileName(path));
      if (!browserProgram) continue;
      auto found = matchClient(client);
      if (found && found->kind == CallKind::browser) return found;
    }
  }
  return std::nullopt;
}

std::optional<Match> match(const RawProcess& process) {
  if (auto linuxMatch = matchLinux(process.identity)) return linuxMatch;
  if (process.bundleID.empty()) return std::nullopt;
  if (auto native = matchNative(process.bundleID)) return Match{*native, CallKind::native};
  if (auto browser = matchBrowser(process.bundleID)) return Match{*browser, CallKind::browser};
  return std::nullopt;
}

std::vector<CallProcess> classify(std::span<const RawProcess> processes, int32_t ownPid) {
  std::vector<CallProcess> out;
  for (const RawProcess& process : processes) {
    if (process.pid == ownPid || !(process.input || process.output)) continue;
    const auto found = match(process);
    if (!found) continue;
    out.push_back(CallProcess{std::string(found->entry.id), std::string(found->entry.name),
                              found->kind, process.bundleID, process.pid, process.input,
                              process.output});
  }
  std::stable_sort(out.begin(), out.end(), [](const CallProcess& a, const CallProcess& b) {
    if (a.app != b.app) return a.app < b.app;
    return a.pid < b.pid;
  });
  return out;
}

bool otherInput(std::span<const RawProcess> processes, int32_t ownPid) {
  return std::any_of(processes.begin(), processes.end(), [&](const RawProcess& process) {
    return process.input && process.pid != ownPid && !match(process);
  });
}

std::string snapshotJSON(std::span<const RawProcess> processes, int32_t ownPid,
                         int64_t nowMilliseconds) {
  try {
    nlohmann::json list = nlohmann::json::array();
    for (const CallProcess& process : classify(processes, ownPid)) {
      list.push_back({{"app", process.app},
                      {"bundle_id", process.bundleID},
                      {"input", process.input},
                      {"kind", callKindName(process.kind)},
                      {"name", process.name},
                      {"output", process.output},
                      {"pid", process.pid}});
    }
    const nlohmann::json document{{"browser_call_title", nullptr},
                                  {"other_input", otherInput(processes, ownPid)},
                                  {"processes", std::move(list)},
                                  {"ts", nowMilliseconds}};
    return document.dump();
  } catch (const nlohmann::json::exception&) {
    return std::string(kEncodingFailedEvent);
  }
}

}  // namespace MeetingCatalog

std::string_view callKindName(CallKind kind) {
  return kind == CallKind::browser ? "browser" : "native";
}

}  // namespace TevAudio
