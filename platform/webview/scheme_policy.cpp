#include "platform/webview/scheme_policy.h"

#include <algorithm>
#include <cctype>

namespace tev::webview {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const bool scheme_ok =
      std::isalpha(static_cast<unsigned char>(scheme[0])) &&
      std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!scheme_ok) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = lower(scheme);
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      parsed.has_userinfo = true;
      authority.remove_prefix(at + 1);
    }
    if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    parsed.host = std::string(authority);
  }
  parsed.path = std::string(rest.substr(0, rest.find_first_of("?#")));
  return parsed;
}

bool is_app_url(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && parsed->scheme == kAppScheme && parsed->host == kAppHost &&
         !parsed->has_userinfo;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<Asset> resolve_asset(std::string_view request_path, const AssetLookup& lookup) {
  if (!lookup) return std::nullopt;
  auto decoded = percent_decode(request_path);
  std::string path = decoded ? *decoded : std::string(request_path);
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (path.empty()) path = "index.html";
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (auto asset = lookup(candidate)) return asset;
  }
  return std::nullopt;
}

std::string_view describe(IpcRefusal refusal) {
  switch (refusal) {
    case IpcRefusal::WrongHost:
      return "the ipc host is not localhost";
    case IpcRefusal::WrongOrigin:
      return "the caller is not the app origin";
    case IpcRefusal::MissingMarker:
      return "the ipc marker header is missing";
    case IpcRefusal::WrongMethod:
      return "ipc calls are POST requests";
    case IpcRefusal::BadCommand:
      return "the ipc path names no command";
  }
  return "refused";
}

Result<std::string, IpcRefusal> ipc_command(std::string_view method, std::string_view uri,
                                            const std::map<std::string, std::string>& headers) {
  const auto parsed = parse_url(uri);
  if (!parsed || parsed->scheme != kIpcScheme || parsed->host != kAppHost || parsed->has_userinfo) {
    return fail(IpcRefusal::WrongHost);
  }
  const auto origin = headers.find("origin");
  if (origin == headers.end() || origin->second != kAppOrigin) {
    return fail(IpcRefusal::WrongOrigin);
  }
  if (headers.find(std::string(kIpcMarkerHeader)) == headers.end()) {
    return fail(IpcRefusal::MissingMarker);
  }
  if (method != "POST") return fail(IpcRefusal::WrongMethod);
  std::string_view path = parsed->path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto command = percent_decode(path);
  if (!command || command->empty() || command->find('/') != std::string::npos) {
    return fail(IpcRefusal::BadCommand);
  }
  return *command;
}

}  // namespace tev::webview
