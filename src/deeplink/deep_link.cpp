#include "deeplink/deep_link.h"

#include <map>

#include "auth/auth_state.h"
#include "auth/form_encoding.h"
#include "auth/module_log.h"
#include "platform/http/http.h"
#include "security/link_policy.h"

namespace tev_desktop_lib::deeplink {
namespace {

constexpr const char* kLogTarget = "tev_desktop_lib::deeplink";
constexpr std::size_t kMaxToolkitBytes = 40;
constexpr std::size_t kMaxErrorChars = 200;

bool valid_toolkit(std::string_view value) {
  if (value.empty() || value.size() > kMaxToolkitBytes) return false;
  for (const char c : value) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The text without control characters (U+0000..U+001F, U+007F..U+009F), at most 200 characters.
std::string clean_error(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kMaxErrorChars;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xf0) {
      length = 4;
    } else if (lead >= 0xe0) {
      length = 3;
    } else if (lead >= 0xc0) {
      length = 2;
    }
    length = std::min(length, text.size() - i);
    const bool c0 = lead < 0x20 || lead == 0x7f;
    const bool c1 = lead == 0xc2 && length == 2 &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (!c0 && !c1) {
      out.append(text.substr(i, length));
      ++chars;
    }
    i += length;
  }
  return out;
}

// A query value as the main page's router reads it back: a text that would read as another JSON
// value ("123", "true") goes quoted.
std::string router_search_value(const std::string& value) {
  return nlohmann::json::accept(value) ? nlohmann::json(value).dump() : value;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return out;
}

// The main page's own address of an integrations link, for a main window that is made again
// and so has no page listening yet.
std::string integrations_callback_path(const nlohmann::ordered_json& payload) {
  std::string path = "/integrations/callback";
  char separator = '?';
  for (const auto& [key, value] : payload.items()) {
    path += separator + key + "=" + percent_encode(router_search_value(value.get<std::string>()));
    separator = '&';
  }
  return path;
}

}  // namespace

LinkKind classify_link(std::string_view url) {
  const auto parsed = tev::http::parse_url(url);
  if (!parsed || parsed->scheme != "tevlumen" || parsed->path != "/callback") {
    return LinkKind::Unrecognised;
  }
  if (parsed->host == "oauth") return LinkKind::SignIn;
  if (parsed->host == "integrations") return LinkKind::Integrations;
  return LinkKind::Unrecognised;
}

nlohmann::ordered_json integrations_callback_payload(std::string_view query) {
  std::optional<std::string> toolkit;
  std::optional<std::string> error;
  for (auto& [name, value] : auth::form_decode(query)) {
    if (name == "toolkit") {
      if (valid_toolkit(value)) toolkit = std::move(value);
    } else if (name == "error") {
      error = clean_error(value);
    }
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  if (toolkit) payload["toolkit"] = *toolkit;
  if (error) payload["error"] = *error;
  return payload;
}

void handle_deep_link(tev::webview::AppHandle& app, std::string_view url,
                      const std::string& activation_token) {
  const auto kind = classify_link(url);
  if (kind == LinkKind::Unrecognised) {
    auth::module_logger(kLogTarget)->warn("ignored an unrecognised tevlumen link");
    return;
  }
  const auto parsed = tev::http::parse_url(url);
  const std::string query = parsed->query.value_or("");
  security::MainWindowRequest forward;
  forward.activation_token = activation_token;
  if (kind == LinkKind::Integrations) {
    auto payload = integrations_callback_payload(query);
    forward.page_path = integrations_callback_path(payload);
    forward.when_open = [payload = std::move(payload)](tev::webview::AppHandle& open) {
      open.emit_to("main", "deeplink://integrations-callback", payload);
    };
    security::show_main_window(app, std::move(forward));
    return;
  }
  std::map<std::string, std::string> pairs;
  for (auto& [name, value] : auth::form_decode(query)) pairs[name] = std::move(value);
  if (auto state = app.state<auth::AuthState>()) {
    state->complete_browser_sign_in(pairs);
  }
  security::show_main_window(app, std::move(forward));
}

void on_open_urls(tev::webview::AppHandle& app, const std::vector<std::string>& urls,
                  const std::string& activation_token) {
  for (const auto& url : urls) {
    if (!tev::http::parse_url(url)) return;
  }
  for (const auto& url : urls) handle_deep_link(app, url, activation_token);
}

void on_handover(tev::webview::AppHandle& app, const tev::webview::Handover& handover) {
  const std::string token = handover.activation_token.value_or("");
  // A launch with links leaves the window to them: only a link that is handled brings it forward.
  if (handover.urls.empty()) {
    security::show_main_window(app, security::MainWindowRequest{token, {}, {}});
    return;
  }
  on_open_urls(app, handover.urls, token);
}

void on_open_url(tev::webview::AppHandle& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    urls.push_back(item.get<std::string>());
  }
  on_open_urls(app, urls);
}

}  // namespace tev_desktop_lib::deeplink
