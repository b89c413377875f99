#pragma once

// The scripts the shell injects at document start into app-origin top-level pages.
//
// The script message handler lives in an isolated script world: a handler registered in the
// page's main world is reachable from every frame, foreign ones included. The isolated script
// relays between that handler and a small main-world shim through DOM events of the page's own
// document, which no other origin can dispatch.
#include <string>
#include <string_view>

namespace tev::webview {

inline constexpr std::string_view kBridgeWorld = "tev-bridge";
inline constexpr std::string_view kBridgeHandler = "tev";

// Runs in the isolated world; posts calls to the handler and relays the answers.
[[nodiscard]] std::string isolated_bridge_script();

// Runs in the page's world: window.__TEV_DESKTOP__, window.__TEV_BRIDGE__ for the window
// `label`, and the drag-region behaviour.
[[nodiscard]] std::string page_bridge_script(std::string_view label);

// The envelope the handler answers with; the isolated script turns it into resolve or reject.
[[nodiscard]] std::string reply_envelope(bool ok, const std::string& value_json);

}  // namespace tev::webview
