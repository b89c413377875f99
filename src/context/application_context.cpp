#include "context/application_context.h"

#include <cmath>

#include "context/service_endpoint.h"

// A test build of a later version sets its own text.
#ifndef TEV_VERSION_TEXT
#define TEV_VERSION_TEXT "0.2.15"
#endif

namespace tev_desktop_lib::context {

namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }

// The process's web service: the built-in one unless a development build was pointed elsewhere.
const ServiceEndpoint& service() {
  static const ServiceEndpoint fallback = built_in_service();
  const auto& endpoint = service_endpoint();
  return endpoint ? *endpoint : fallback;
}

}  // namespace

SecurityPolicy content_security_policy(const ServiceEndpoint& service) {
  return {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost " + service.connect_sources() + " " +
                          https(kBackendProjectHost)},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob: https://*." + std::string(kBackendImageDomain)},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

namespace {

#ifndef NDEBUG
SecurityPolicy development_policy() {
  SecurityPolicy policy = content_security_policy(service());
  for (auto& [name, sources] : policy) {
    if (name == "connect-src") {
      sources = "'self' ipc: http://ipc.localhost ws://localhost:5173 " +
                service().connect_sources() + " http://localhost:3000 ws://localhost:3000";
    }
  }
  return policy;
}
#endif

MainWindowConfig main_window() {
  MainWindowConfig window;
  window.label = "main";
  window.create = false;
  window.url = "index.html";
  window.title = "Tev";
  window.width = 1280;
  window.height = 820;
  window.min_width = 960;
  window.min_height = 600;
  window.center = true;
  window.title_bar_style = "overlay";
  window.hidden_title = true;
  window.traffic_light_position = {19, 24};
  window.transparent = true;
  window.window_effects = {{"sidebar"}, "followsWindowActiveState"};
  window.drag_drop_enabled = false;
  return window;
}

// A dark disc with a light ring on a transparent square: the icon of windows that set none.
WindowIcon default_icon() {
  WindowIcon icon;
  const double centre = (kIconSide - 1) / 2.0;
  for (std::size_t y = 0; y < kIconSide; ++y) {
    for (std::size_t x = 0; x < kIconSide; ++x) {
      const double distance =
          std::hypot(static_cast<double>(x) - centre, static_cast<double>(y) - centre);
      std::uint8_t* pixel = &icon.rgba[(y * kIconSide + x) * 4];
      if (distance > 15.5) continue;  // transparent corner
      const bool ring = distance > 9.0 && distance < 11.5;
      const std::uint8_t shade = ring ? 0xEC : 0x1E;
      pixel[0] = shade;
      pixel[1] = shade;
      pixel[2] = ring ? 0xE4 : 0x1E;
      pixel[3] = 0xFF;
    }
  }
  return icon;
}

}  // namespace

const MainWindowConfig* ApplicationContext::window(std::string_view label) const {
  for (const auto& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

std::string policy_header(const SecurityPolicy& policy) {
  std::string header;
  for (const auto& [name, sources] : policy) {
    if (!header.empty()) header += "; ";
    header += name;
    header += ' ';
    header += sources;
  }
  return header;
}

std::string_view api_origin() { return service().origin; }

ApplicationContext build_context(const AssetSet& assets) {
  ApplicationContext context;
  context.product_name = "Tev";
  context.version = TEV_VERSION_TEXT;
  context.identifier = "ai.tevlumen.desktop";
  context.windows.push_back(main_window());
  context.csp = content_security_policy(service());
#ifndef NDEBUG
  context.dev_csp = development_policy();
  context.dev_url = "http://localhost:5173/";
#endif
  context.frontend_dist = "../dist";
  context.capabilities = {"main", "dock"};
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};
  context.plugins = nlohmann::ordered_json::object();
  context.plugins["deep-link"] = {{"desktop", {{"schemes", {"tevlumen"}}}}};
  context.plugins["updater"] = {{"endpoints", {kUpdateEndpoint}}, {"pubkey", kUpdaterPublicKey}};
  context.package = {"Tev", {0, 2, 15}, "Tev", "Tev for Linux", "tev-desktop"};
  context.default_window_icon = default_icon();
  context.assets = &assets;
  return context;
}

const AssetSet& embedded_assets() {
  static const AssetSet assets(embedded_files(), policy_header(content_security_policy(service())));
  return assets;
}

const ApplicationContext& application_context() {
  static const ApplicationContext context = build_context(embedded_assets());
  return context;
}

}  // namespace tev_desktop_lib::context
