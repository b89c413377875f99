#pragma once

// The built-in configuration: identity, the main window, the pages' security policy, the plugin
// settings, package information, the default window icon, the embedded pages and the command
// permissions. A constant of the build; nothing of it is read from disk, and from the environment
// only a development build's test service (service_endpoint.h).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/assets.h"

namespace tev_desktop_lib::context {

// The web service's origin (no path); API paths go below its "/v1".
inline constexpr std::string_view kApiHost = "api.tevlumen.ai";
inline constexpr std::string_view kApiOrigin = "https://api.tevlumen.ai";
// The hosted back-end service the pages talk to besides the API: its project host and the domain
// whose subdomains serve images.
inline constexpr std::string_view kBackendProjectHost = "tevlumen.tevbase.co";
inline constexpr std::string_view kBackendImageDomain = "tevbase.co";
inline constexpr std::string_view kUpdateEndpoint = "https://tevlumen.ai/downloads/mac/latest.json";
// The minisign public key (Base64 of the key file) that update packages must be signed with.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDJBODRENjgzNjU5OUE2NgpSV1JtbWxrMmFFMm8wbD"
    "lK"
    "VTFXaW5aUjBKNjFCbjArcGlVbSs2Vys2WjhraTEwZ3hEYkluNmN3RAo=";

// The pages' origin: the shell serves the embedded pages on this custom secure scheme and host.
inline constexpr std::string_view kAppScheme = "tev";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tev://localhost";

struct TrafficLightPosition {
  double x = 0;
  double y = 0;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::string state;
};

// The one window declared up front. Keys not listed keep the shell's defaults (absent or false).
struct MainWindowConfig {
  std::string label;
  bool create = false;  // the setup step creates it from this record
  std::string url;      // a page of the app origin
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  std::string title_bar_style;
  bool hidden_title = false;
  TrafficLightPosition traffic_light_position;
  bool transparent = false;
  WindowEffects window_effects;
  bool drag_drop_enabled = true;
  std::optional<std::string> theme;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
};

// A content security policy: directive name to its sources, in the order served.
using SecurityPolicy = std::vector<std::pair<std::string, std::string>>;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr std::size_t kIconSide = 32;
struct WindowIcon {
  std::uint32_t width = kIconSide;
  std::uint32_t height = kIconSide;
  std::array<std::uint8_t, kIconSide * kIconSide * 4> rgba{};  // 8-bit RGBA, rows top to bottom
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowConfig> windows;
  SecurityPolicy csp;
#ifndef NDEBUG
  // Only a development build knows the development server; a packaged build never uses it.
  SecurityPolicy dev_csp;
  std::string dev_url;
#endif
  std::string frontend_dist;
  std::vector<std::string> capabilities;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;
  PackageInfo package;
  WindowIcon default_window_icon;
  const AssetSet* assets = nullptr;

  // The window entry with this label, if declared.
  [[nodiscard]] const MainWindowConfig* window(std::string_view label) const;
};

// Builds the record. Deterministic: every call answers the same values.
[[nodiscard]] ApplicationContext build_context(const AssetSet& assets);

// The process's record, built on first use (thread-safe) with the embedded page assets.
[[nodiscard]] const ApplicationContext& application_context();

struct ServiceEndpoint;
// The pages' policy when they talk to `service`: connect-src allows its origin and socket.
[[nodiscard]] SecurityPolicy content_security_policy(const ServiceEndpoint& service);

// The policy text of a Content-Security-Policy header: "name sources; name sources; ...".
[[nodiscard]] std::string policy_header(const SecurityPolicy& policy);

// "https://api.tevlumen.ai" (a development build's test service instead, when one is set): what
// app_config answers as "apiBaseUrl".
[[nodiscard]] std::string_view api_origin();

}  // namespace tev_desktop_lib::context
