// The real shell (GTK, WebKit, bridge, schemes, permission table) around a tiny page set, for the
// WebDriver test of the bridge: a main window the driver controls and a dock window whose page
// leaves the results of its own calls in the origin's localStorage. Events are emitted from a
// worker thread every 100 ms. With TEV_TEST_EXIT_STEPS naming a file, the exit run event takes
// 1.5 s, as a recording's stop at exit can, and notes in that file when it began and ended.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "context/application_context.h"
#include "context/permissions.h"
#include "platform/webview/application.h"

namespace {

namespace webview = tev::webview;

constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>gui test</title><script src="/page.js"></script></head>
<body><p id="ready">main</p></body></html>)";

constexpr std::string_view kDock = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>dock</title><script src="/dock.js"></script></head>
<body>dock</body></html>)";

constexpr std::string_view kPageScript = "window.pageScriptRan = true;\n";

// The dock calls commands only the main window may call, and one both may call.
constexpr std::string_view kDockScript = R"(
(async function () {
  const bridge = window.__TEV_BRIDGE__;
  const outcome = async (cmd) => {
    try {
      return { ok: true, value: await bridge.invoke(cmd, {}) };
    } catch (error) {
      return { ok: false, error: error };
    }
  };
  const result = {
    label: bridge.label,
    appConfig: await outcome('app_config'),
    recorderStatus: await outcome('recorder_status'),
    setTheme: await outcome('plugin:window|set_theme'),
  };
  localStorage.setItem('dock-result', JSON.stringify(result));
})();
)";

std::optional<webview::Asset> page(std::string_view path) {
  static const std::string csp =
      tev_desktop_lib::context::policy_header(tev_desktop_lib::context::application_context().csp);
  static const std::map<std::string, std::pair<std::string_view, std::string_view>, std::less<>>
      files = {{"/index.html", {kIndex, "text/html"}},
               {"/dock.html", {kDock, "text/html"}},
               {"/page.js", {kPageScript, "text/javascript"}},
               {"/dock.js", {kDockScript, "text/javascript"}}};
  std::string wanted(path.empty() ? "/index.html" : path);
  auto found = files.find(wanted);
  if (found == files.end()) found = files.find("/index.html");
  webview::Asset asset{std::string(found->second.first), std::string(found->second.second), {}};
  if (asset.content_type == "text/html") asset.headers.emplace_back("Content-Security-Policy", csp);
  return asset;
}

bool dispatch(webview::AppHandle&, webview::InvokeRequest request,
              std::shared_ptr<webview::InvokeReply> reply) {
  if (request.command == "recorder_status") {
    reply->resolve({{"state", "idle"}});
    return true;
  }
  if (request.command == "save_file") {
    auto name = request.headers.find("x-tev-file-name");
    nlohmann::json bytes = nlohmann::json::array();
    for (unsigned char c : request.body) bytes.push_back(c);
    reply->resolve({{"bytes", bytes},
                    {"name", name == request.headers.end() ? "" : name->second},
                    {"label", request.window_label}});
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::string_view(argv[i]) == "--automation";

  webview::ApplicationBuilder builder;
  builder.invoke_handler(dispatch);
  builder.setup([](webview::Application& app) -> tev::Result<void, std::string> {
    webview::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "main";
    app.create_window(main);
    webview::WindowConfig dock;
    dock.label = "dock";
    dock.url = "dock.html";
    dock.title = "dock";
    dock.width = 300;
    dock.height = 100;
    app.create_window(dock);
    return {};
  });
  webview::ShellConfig config;
  config.identity = {"Tev", "0.2.15", "ai.tevlumen.desktop", 0, 2, 15};
  config.assets = page;
  config.allowed = tev_desktop_lib::context::command_allowed;
  config.commands = [](std::string_view command) {
    return command == "app_config" || command == "recorder_status" || command == "save_file";
  };
  config.automation = automation;
  auto app = builder.build(std::move(config));
  if (!app) return 1;

  std::jthread ticks([&app](std::stop_token stop) {
    for (int n = 0; !stop.stop_requested(); ++n) {
      (*app)->emit("recorder://tick", {{"n", n}, {"text", "quote \" and </script>"}});
      (*app)->emit_to("dock", "dock://expanded", true);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const char* exit_steps = std::getenv("TEV_TEST_EXIT_STEPS");
  const int code = (*app)->run([exit_steps](webview::AppHandle&, const webview::RunEvent& event) {
    if (event.kind != webview::RunEventKind::Exit || exit_steps == nullptr) return;
    std::ofstream(exit_steps) << "began\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::ofstream(exit_steps, std::ios::app) << "ended\n" << std::flush;
  });
  ticks.request_stop();
  return code;
}
