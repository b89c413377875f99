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

void create_main_window(webview::AppHandle& app, const std::string& page_path,
                        const std::string& first_page_script) {
  const auto main = app.state<MainWindowTemplate>();
  if (!main || app.has_window(main->config.label)) return;
  webview::WindowConfig config = main->config;
  if (!page_path.empty()) config.url = page_path;
  config.first_page_script = first_page_script;
  app.create_window(config);
}

namespace {

void bring_forward(webview::AppHandle& app, const MainWindowRequest& request) {
  if (request.activation_token.empty()) {
    app.show_window("main");
  } else {
    app.activate_window("main", request.activation_token);
  }
}

}  // namespace

void show_main_window(webview::AppHandle& app, MainWindowRequest request) {
  if (app.has_window("main")) {
    bring_forward(app, request);
    if (request.when_open) request.when_open(app);
    return;
  }
  // Windows are made on the main thread; whatever is posted after this finds the window there.
  app.post_to_main([&app, request = std::move(request)] {
    const bool open = app.has_window("main");
    if (!open) create_main_window(app, request.page_path);
    bring_forward(app, request);
    if (open && request.when_open) request.when_open(app);
  });
}

void show_main_window_at(webview::AppHandle& app, const std::string& path) {
  MainWindowRequest request;
  request.page_path = path;
  request.when_open = [path](webview::AppHandle& open) {
    open.emit_to("main", "app://navigate", nlohmann::ordered_json(path));
  };
  show_main_window(app, std::move(request));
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
