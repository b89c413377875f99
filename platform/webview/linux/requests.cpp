// What reaches the shell from a page: command calls through the script message handler and the
// ipc scheme, requests for page files, and navigation decisions.
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "platform/webview/bridge_script.h"
#include "platform/webview/linux/gtk_shell.h"
#include "platform/webview/repeated_keys.h"
#include "platform/webview/scheme_policy.h"

namespace tev::webview::linux_gtk {

namespace {

// A save of a meeting's audio is the largest body the pages send.
constexpr std::size_t kMaxIpcBody = std::size_t{1} << 30;
constexpr gsize kReadChunk = 256 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
             const std::string& body, const Headers& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  }
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup_headers) return headers;
  soup_message_headers_foreach(
      soup_headers,
      [](const char* name, const char* value, gpointer data) {
        (*static_cast<std::map<std::string, std::string>*>(data))[lower(name)] = value;
      },
      &headers);
  return headers;
}

Headers ipc_response_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}};
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

// Reads an ipc body without blocking the main thread, then routes the call.
struct IpcCall {
  GtkShell* shell;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  InvokeRequest invoke;
};

void route_ipc(std::unique_ptr<IpcCall> call) {
  auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(call->request));
  std::weak_ptr<MainQueue> queue = call->shell->queue();
  auto reply =
      std::make_shared<InvokeReply>([request, queue](bool ok, nlohmann::ordered_json value) {
        auto shared = queue.lock();
        if (!shared) return;
        shared->post([request, ok, body = to_script_json(value)] {
          respond(request->get(), ok ? 200 : 400, "application/json", body, ipc_response_headers());
        });
      });
  call->shell->route(std::move(call->invoke), std::move(reply));
}

void read_ipc_body(std::unique_ptr<IpcCall> call);

void on_ipc_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<IpcCall> call(static_cast<IpcCall*>(data));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    spdlog::warn("webview: reading an ipc body failed: {}", error ? error->message : "?");
    if (error) g_error_free(error);
    respond(call->request.get(), 400, "application/json", "\"the request body was unreadable\"",
            ipc_response_headers());
    return;
  }
  gsize size = 0;
  const auto* data_bytes = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    route_ipc(std::move(call));
    return;
  }
  if (call->invoke.body.size() + size > kMaxIpcBody) {
    g_bytes_unref(bytes);
    respond(call->request.get(), 413, "application/json", "\"the request body is too large\"",
            ipc_response_headers());
    return;
  }
  call->invoke.body.append(data_bytes, size);
  g_bytes_unref(bytes);
  read_ipc_body(std::move(call));
}

void read_ipc_body(std::unique_ptr<IpcCall> call) {
  GInputStream* stream = call->stream.get();
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr,
                                  on_ipc_body_chunk, call.release());
}

}  // namespace

void GtkShell::handle_page_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto parsed = parse_url(uri ? uri : "");
  std::optional<Asset> asset;
  if (parsed && parsed->host == kAppHost && !parsed->has_userinfo && config_.assets) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = config_.assets(path ? path : "/");
  }
  if (!asset) {
    respond(request, 404, "text/plain", "not found", {});
    return;
  }
  respond(request, 200, asset->content_type, asset->bytes, asset->headers);
}

void GtkShell::handle_ipc_request(WebKitURISchemeRequest* request) {
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_text ? method_text : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto headers = request_headers(request);

  if (method == "OPTIONS") {
    // The preflight of the page's own cross-scheme POST; any other origin gets no grant.
    const auto origin = headers.find("origin");
    if (origin == headers.end() || origin->second != kAppOrigin) {
      respond(request, 403, "text/plain", "", {});
      return;
    }
    Headers grant = ipc_response_headers();
    grant.emplace_back("Access-Control-Allow-Methods", "POST");
    const auto asked = headers.find("access-control-request-headers");
    if (asked != headers.end()) grant.emplace_back("Access-Control-Allow-Headers", asked->second);
    respond(request, 204, "", "", grant);
    return;
  }

  auto command = ipc_command(method, uri ? uri : "", headers);
  ShellWindow* window = window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!command || !window) {
    const std::string why = command ? "the call comes from no window of the app"
                                    : std::string(describe(command.error()));
    spdlog::warn("webview: refused an ipc call: {}", why);
    respond(request, 403, "application/json", to_script_json(nlohmann::json(why)),
            ipc_response_headers());
    return;
  }
  auto call = std::make_unique<IpcCall>();
  call->shell = this;
  call->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
  call->invoke.command = std::move(*command);
  call->invoke.headers = headers;
  call->invoke.window_label = window->label;
  call->invoke.url = view_uri(window->view);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    route_ipc(std::move(call));
    return;
  }
  call->stream = GObjectPtr<GInputStream>::adopt(body);
  read_ipc_body(std::move(call));
}

void GtkShell::drawn_areas_reported(ShellWindow& window, JSCValue* report) {
  char* text = jsc_value_is_string(report) ? jsc_value_to_string(report) : nullptr;
  auto areas = text ? parse_drawn_areas(text) : std::nullopt;
  g_free(text);
  // A report that cannot be read changes nothing: the outline stays what the page drew last.
  if (areas) set_drawn_areas(window.window, std::move(*areas));
}

void GtkShell::handle_script_message(ShellWindow& window, JSCValue* message,
                                     WebKitScriptMessageReply* reply) {
  auto reply_ref = std::make_shared<ScriptReplyRef>(reply);
  auto context = std::make_shared<GObjectPtr<JSCContext>>(
      GObjectPtr<JSCContext>::retain(jsc_value_get_context(message)));
  std::weak_ptr<MainQueue> queue = queue_;
  auto invoke_reply = std::make_shared<InvokeReply>(
      [reply_ref, context, queue](bool ok, nlohmann::ordered_json value) {
        auto shared = queue.lock();
        if (!shared) return;
        shared->post([reply_ref, context, text = reply_envelope(ok, to_script_json(value))] {
          JSCValue* answer = jsc_value_new_string(context->get(), text.c_str());
          webkit_script_message_reply_return_value(reply_ref->get(), answer);
          g_object_unref(answer);
        });
      });

  InvokeRequest request;
  request.window_label = window.label;
  request.url = view_uri(window.view);
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  const auto parsed = text ? nlohmann::json::parse(text, nullptr, false)
                           : nlohmann::json(nlohmann::json::value_t::discarded);
  if (text && !parsed.is_discarded()) {
    request.repeated_keys = pointers_below(repeated_keys(text), "/args");
  }
  g_free(text);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
      !parsed["cmd"].is_string()) {
    invoke_reply->reject("the call is not readable");
    return;
  }
  request.command = parsed["cmd"].get<std::string>();
  if (const auto args = parsed.find("args"); args != parsed.end() && args->is_object()) {
    request.args = *args;
  }
  route(std::move(request), std::move(invoke_reply));
}

bool GtkShell::decide_policy(ShellWindow& window, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Anything the view cannot show would become a download: refused.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    return false;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = uri_text ? uri_text : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens a window; the handler may hand the address to the system instead.
    new_window_requested(window, uri);
    webkit_policy_decision_ignore(decision);
    return true;
  }
  // Empty frames stay in the document's origin; everything else must be the app's own pages.
  // This holds for sub-frames too, so no foreign frame ever loads beside the bridge.
  if (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc") return false;
  const bool allowed = config_.navigate && config_.navigate(*this, window.label, uri);
  if (allowed) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

void GtkShell::new_window_requested(ShellWindow& window, const std::string& uri) {
  if (config_.new_window) config_.new_window(*this, window.label, uri);
}

}  // namespace tev::webview::linux_gtk
