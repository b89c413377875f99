#pragma once

// Links of the "tevlumen" scheme that come back into the application: the browser sign-in's
// return link goes to the waiting sign-in of AuthState, an integrations link to the main page.
// Any thread (the shell delivers links on its main thread; launch links during setup). Links
// carry codes and states, so they are never logged.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/single_instance.h"
#include "platform/webview/webview.h"

namespace tev_desktop_lib::deeplink {

enum class LinkKind { SignIn, Integrations, Unrecognised };

// By the parsed scheme, host and path; the query takes no part.
LinkKind classify_link(std::string_view url);

// The "deeplink://integrations-callback" payload of an integrations link's query.
nlohmann::ordered_json integrations_callback_payload(std::string_view query);

// Handles one link: completes the waiting sign-in or tells the main page, then brings the main
// window forward (made again when it was closed; with the launcher's activation token when a
// later launch brought the link); anything else is logged and dropped, the window left alone.
void handle_deep_link(tev::webview::AppHandle& app, std::string_view url,
                      const std::string& activation_token = {});

// The event "deep-link://new-url": a JSON array of URL strings. When it is not such an array, or
// any string is not a URL, the whole event is dropped.
void on_open_url(tev::webview::AppHandle& app, const nlohmann::json& payload);
// Links that open the running application, in their order; when any is not a URL, none is
// handled.
void on_open_urls(tev::webview::AppHandle& app, const std::vector<std::string>& urls,
                  const std::string& activation_token = {});

// A later launch handed its links to this instance (main thread). Without links the main window
// comes forward (made again when it was closed) with the launcher's activation token; links go
// to on_open_urls, each bringing the window forward only when it is handled.
void on_handover(tev::webview::AppHandle& app, const tev::webview::Handover& handover);

}  // namespace tev_desktop_lib::deeplink
