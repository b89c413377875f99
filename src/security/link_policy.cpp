#include "security/link_policy.h"

#include <array>
#include <string>

#include "lib/logging.h"
#include "platform/webview/link_opener.h"

namespace tev_desktop_lib::security {

namespace {

namespace webview = tev::webview;

constexpr std::array<std::string_view, 3> kOpenableSchemes = {"http", "https", "mailto"};

auto log() { return lib::logger("tev_desktop_lib::security"); }

}  // namespace

void show_main_window(webview::AppHandle& app) {
  if (!app.has_window("main")) return;
  app.show_window("main");
}

bool is_internal_url(const webview::ParsedUrl& url) {
  if (url.scheme.empty()) return false;
  return url.scheme == webview::kAppScheme && url.host == webview::kAppHost && !url.has_userinfo;
}

bool on_navigation(webview::AppHandle& app, std::string_view url) {
  if (const auto parsed = webview::parse_url(url); parsed && is_internal_url(*parsed)) {
    return true;
  }
  open_external_link(app, url);
  return false;
}

void on_new_window(webview::AppHandle& app, std::string_view url) { open_external_link(app, url); }

void open_external_link(webview::AppHandle& app, std::string_view url) {
  const auto parsed = webview::parse_url(url);
  const std::string scheme = parsed ? parsed->scheme : std::string();
  bool openable = false;
  for (const auto allowed : kOpenableSchemes) openable = openable || scheme == allowed;
  if (!openable) {
    log()->warn("blocked a link with the {} scheme", scheme);
    return;
  }
  // The handler is chosen by the scheme as parsed (lower case), so the address goes out with
  // that spelling of it.
  const std::string address = scheme + std::string(url.substr(scheme.size()));
  const auto opener = app.state<webview::LinkOpener>();
  if (!opener || !opener->open) {
    log()->warn("could not open an external link: no link opener");
    return;
  }
  if (auto opened = opener->open(address); !opened) {
    log()->warn("could not open an external link: {}", opened.error());
  }
}

}  // namespace tev_desktop_lib::security
