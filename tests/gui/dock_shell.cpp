// The real shell with the real dock (panel plugin, dock state, dock commands and the recorder's
// dock control) around two small test pages. The main window, which the WebDriver client
// drives, may call a few test commands: show the dock as the recorder or meeting detection do,
// hide it as the recorder does, hide the main window, and hand the dock page a command to call
// through its own bridge. The dock page draws a solid card and leaves what it saw and answered
// in the origin's localStorage.
#include <algorithm>
#include <map>
#include <thread>

#include "context/application_context.h"
#include "context/permissions.h"
#include "dock/dock_commands.h"
#include "dock/dock_control.h"
#include "dock/dock_panel.h"
#include "lib/dispatch.h"
#include "lib/dock_state.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/application.h"
#include "platform/webview/panels.h"

namespace {

namespace webview = tev::webview;
namespace lib = tev_desktop_lib::lib;
namespace dock = tev_desktop_lib::dock;

constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>main</title><script src="/main.js"></script></head>
<body><p>main</p></body></html>)";

constexpr std::string_view kMainScript = R"(
window.navigations = [];
(async function () {
  const bridge = window.__TEV_BRIDGE__;
  const handler = bridge.transformCallback((event) => window.navigations.push(event.payload));
  await bridge.invoke('plugin:event|listen',
                      {event: 'app://navigate', target: {kind: 'Any'}, handler});
  window.mainReady = true;
})();
)";

// A card of one known colour, where the dock's page draws its pill, notice or panel at each size
// of the window (16 from its right edge, 12 from its top), on the window's clear background.
constexpr std::string_view kDock = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>dock</title>
<link rel="stylesheet" href="/dock.css"><script src="/dock.js"></script></head>
<body><div id="card" data-tev-drawn></div></body></html>)";

constexpr std::string_view kDockStyle = R"(
html, body { margin: 0; height: 100%; background: transparent; }
#card { position: fixed; top: 12px; right: 16px; width: 260px; height: 44px; border-radius: 22px;
        background: rgb(32, 160, 96); }
@media (min-width: 400px) { #card { width: 380px; height: 64px; border-radius: 16px; } }
@media (min-width: 500px) { #card { width: 560px; height: 430px; border-radius: 28px; } }
.badge { position: fixed; width: 20px; height: 20px; border-radius: 10px;
         background: rgb(32, 160, 96); }
)";

constexpr std::string_view kDockScript = R"(
(async function () {
  const bridge = window.__TEV_BRIDGE__;
  const append = (key, value) => {
    const list = JSON.parse(localStorage.getItem(key) || '[]');
    list.push(value);
    localStorage.setItem(key, JSON.stringify(list));
  };
  const listen = (event, fn) => bridge.invoke('plugin:event|listen',
      {event, target: {kind: 'Any'}, handler: bridge.transformCallback(fn)});
  await listen('dock://expanded', (event) => append('dock-expanded', event.payload));
  await listen('test://call', async (event) => {
    const {command, args} = event.payload;
    try {
      append('dock-calls', {command, ok: true, value: await bridge.invoke(command, args)});
    } catch (error) {
      append('dock-calls', {command, ok: false, error});
    }
  });
  localStorage.setItem('dock-ready', String(Date.now()));
})();
)";

std::optional<webview::Asset> page(std::string_view path) {
  static const std::string csp =
      tev_desktop_lib::context::policy_header(tev_desktop_lib::context::application_context().csp);
  static const std::map<std::string, std::pair<std::string_view, std::string_view>, std::less<>>
      files = {{"/index.html", {kIndex, "text/html"}},
               {"/main.js", {kMainScript, "text/javascript"}},
               {"/dock.html", {kDock, "text/html"}},
               {"/dock.css", {kDockStyle, "text/css"}},
               {"/dock.js", {kDockScript, "text/javascript"}}};
  auto found = files.find(path.empty() ? std::string_view("/index.html") : path);
  if (found == files.end()) found = files.find("/index.html");
  webview::Asset asset{std::string(found->second.first), std::string(found->second.second), {}};
  if (asset.content_type == "text/html") asset.headers.emplace_back("Content-Security-Policy", csp);
  return asset;
}

void register_test_commands(
    lib::CommandTable& table,
    std::shared_ptr<std::unique_ptr<tev_desktop_lib::recorder::DockControl>> recorder_dock) {
  table.add_sync("test_show_dock", {{"notice", lib::ArgKind::Bool}},
                 [recorder_dock](const lib::Call& call) -> lib::Answer {
                   if (call.arg("notice").get<bool>()) {
                     dock::post_create_dock_panel(call.app(), dock::DockSize::Notice);
                   } else {
                     if (!*recorder_dock) *recorder_dock = dock::make_dock_control(call.app());
                     (*recorder_dock)->show();
                   }
                   return nullptr;
                 });
  table.add_sync("test_hide_dock", {}, [recorder_dock](const lib::Call& call) -> lib::Answer {
    if (!*recorder_dock) *recorder_dock = dock::make_dock_control(call.app());
    (*recorder_dock)->hide();
    return nullptr;
  });
  table.add_sync("test_hide_main", {}, [](const lib::Call& call) -> lib::Answer {
    call.app().hide_window("main");
    return nullptr;
  });
  table.add_sync(
      "test_dock_call", {{"command", lib::ArgKind::String}, {"args", lib::ArgKind::Object}},
      [](const lib::Call& call) -> lib::Answer {
        call.app().emit_to("dock", "test://call",
                           {{"command", call.arg("command")}, {"args", call.arg("args")}});
        return nullptr;
      });
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::string_view(argv[i]) == "--automation";

  tev::runtime::Runtime runtime(2, 1);
  lib::CommandTable commands(runtime);
  dock::register_dock_commands(commands);
  register_test_commands(
      commands, std::make_shared<std::unique_ptr<tev_desktop_lib::recorder::DockControl>>());

  webview::ApplicationBuilder builder;
  builder.plugin(std::make_unique<webview::PanelPlugin>());
  builder.manage(std::make_shared<lib::DockState>());
  builder.invoke_handler(commands.as_dispatch());
  builder.setup([](webview::Application& app) -> tev::Result<void, std::string> {
    webview::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "main";
    main.width = 640;
    main.height = 400;
    main.x = 0;
    main.y = 300;
    app.create_window(main);
    return {};
  });
  webview::ShellConfig config;
  config.identity = {"Tev", "0.2.15", "ai.tevlumen.desktop", 0, 2, 15};
  config.assets = page;
  config.allowed = [](std::string_view label, std::string_view url, std::string_view command) {
    if (label == "main" && command.starts_with("test_")) return true;
    return tev_desktop_lib::context::command_allowed(label, url, command);
  };
  config.automation = automation;
  auto app = builder.build(std::move(config));
  if (!app) return 1;
  const int code = (*app)->run([](webview::AppHandle&, const webview::RunEvent&) {});
  app->reset();
  runtime.shutdown();
  return code;
}
