#pragma once

// Decisions of the two custom schemes, kept apart from WebKit so they are testable:
//   tev://localhost/<path>   the embedded pages (the app origin)
//   ipc://localhost/<cmd>    raw-byte command calls, POSTed by the bridge
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/webview/webview.h"

namespace tev::webview {

inline constexpr std::string_view kAppScheme = "tev";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tev://localhost";
// The header every ipc call carries. It is not CORS-safelisted, so no other origin can send it
// without a preflight that the ipc scheme never grants.
inline constexpr std::string_view kIpcMarkerHeader = "x-tev-invoke";

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // as written; empty when the URL has no authority
  bool has_userinfo = false;
  std::string path;  // as written, still percent-encoded
};

// nullopt when the text has no scheme.
[[nodiscard]] std::optional<ParsedUrl> parse_url(std::string_view url);

// Exactly the app origin: scheme "tev", host "localhost", no user info. Port, path, query and
// fragment do not matter.
[[nodiscard]] bool is_app_url(std::string_view url);

// Percent-decoding; nullopt on a malformed escape or a decoded NUL.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// The asset answering a request path, with the page fallbacks: the path itself, the path with
// ".html", the path with "/index.html", then "/index.html". nullopt when even that is missing.
[[nodiscard]] std::optional<Asset> resolve_asset(std::string_view request_path,
                                                 const AssetLookup& lookup);

enum class IpcRefusal { WrongHost, WrongOrigin, MissingMarker, WrongMethod, BadCommand };

[[nodiscard]] std::string_view describe(IpcRefusal refusal);

// The command of one ipc request, or why it is refused. Header names are lower case.
[[nodiscard]] Result<std::string, IpcRefusal> ipc_command(
    std::string_view method, std::string_view uri,
    const std::map<std::string, std::string>& headers);

}  // namespace tev::webview
