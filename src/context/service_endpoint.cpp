#include "context/service_endpoint.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "context/application_context.h"

namespace tev_desktop_lib::context {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

bool all_of(std::string_view text, std::string_view allowed_punctuation) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           allowed_punctuation.find(c) != std::string_view::npos;
  });
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::atoi(std::string(part).c_str()) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

tev::Result<ServiceEndpoint, std::string> parse_origin(std::string_view text) {
  const std::string name = kDevApiOriginVariable;
  const std::string value = lower(text);
  ServiceEndpoint endpoint;
  std::string_view rest;
  if (value.starts_with("https://")) {
    endpoint.secure = true;
    rest = std::string_view(value).substr(8);
  } else if (value.starts_with("http://")) {
    endpoint.secure = false;
    rest = std::string_view(value).substr(7);
  } else {
    return tev::fail(name + " must start with https:// (or http:// on a loopback host)");
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos) {
    return tev::fail(name +
                     " must be an origin (scheme, host and an optional port), without a "
                     "path, query or user name");
  }

  std::string_view host = rest;
  std::optional<std::string_view> port;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return tev::fail(name + " has an unclosed IPv6 address");
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return tev::fail(name + " has text after its host");
      port = after.substr(1);
    }
    if (host.size() < 3 || !all_of(host.substr(1, host.size() - 2), ":.")) {
      return tev::fail(name + " has an invalid IPv6 address");
    }
  } else {
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (host.empty() || !all_of(host, ".-")) return tev::fail(name + " has an invalid host");
  }

  const std::uint16_t default_port = endpoint.secure ? 443 : 80;
  endpoint.port = default_port;
  if (port) {
    if (port->empty() || port->size() > 5 ||
        port->find_first_not_of("0123456789") != std::string_view::npos) {
      return tev::fail(name + " has an invalid port");
    }
    const int number = std::atoi(std::string(*port).c_str());
    if (number < 1 || number > 65535) return tev::fail(name + " has an invalid port");
    endpoint.port = static_cast<std::uint16_t>(number);
  }

  endpoint.host = std::string(host);
  if (!endpoint.secure && !is_loopback(endpoint.host)) {
    return tev::fail(name +
                     " may use http only on a loopback host (localhost, 127.0.0.1 or "
                     "[::1]); use https for any other host");
  }
  endpoint.origin = std::string(endpoint.secure ? "https://" : "http://") + endpoint.host;
  // Serialised as a browser serialises an origin: the default port is left out.
  if (endpoint.port != default_port) endpoint.origin += ":" + std::to_string(endpoint.port);
  endpoint.is_test = true;
  return endpoint;
}

}  // namespace

std::string ServiceEndpoint::connect_sources() const {
  const std::string authority = origin.substr(origin.find("://") + 3);
  return origin + (secure ? " wss://" : " ws://") + authority;
}

ServiceEndpoint built_in_service() {
  ServiceEndpoint endpoint;
  endpoint.origin = std::string(kApiOrigin);
  endpoint.secure = true;
  endpoint.host = std::string(kApiHost);
  endpoint.port = 443;
  return endpoint;
}

tev::Result<ServiceEndpoint, std::string> service_endpoint_from(BuildKind kind,
                                                                const Environment& environment) {
  if (kind == BuildKind::Release) return built_in_service();
  auto read = [&](const char* variable) {
    std::optional<std::string> value = environment(variable);
    if (value && value->empty()) value.reset();
    return value;
  };
  const auto origin = read(kDevApiOriginVariable);
  const auto ca_file = read(kDevCaFileVariable);
  if (!origin) {
    if (ca_file) {
      // A test CA trusted for the real service would be a trust nobody asked for.
      return tev::fail(std::string(kDevCaFileVariable) + " is set without " +
                       kDevApiOriginVariable);
    }
    return built_in_service();
  }
  auto endpoint = parse_origin(*origin);
  if (!endpoint) return endpoint;
  if (ca_file) {
    if (!ca_file->starts_with('/')) {
      return tev::fail(std::string(kDevCaFileVariable) + " must be an absolute path");
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(*ca_file, error)) {
      return tev::fail(std::string(kDevCaFileVariable) + " names no readable file: " + *ca_file);
    }
    if (!endpoint->secure) {
      return tev::fail(std::string(kDevCaFileVariable) + " needs an https " +
                       kDevApiOriginVariable);
    }
    endpoint->ca_file = *ca_file;
  }
  return endpoint;
}

const tev::Result<ServiceEndpoint, std::string>& service_endpoint() {
  static const tev::Result<ServiceEndpoint, std::string> endpoint =
      service_endpoint_from(kBuildKind, [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  return endpoint;
}

}  // namespace tev_desktop_lib::context
