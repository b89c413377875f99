#pragma once

// Where the web service is: the built-in address, or, in a development build only, a test
// service named by the environment:
//   TEV_DEV_API_ORIGIN  "https://host[:port]", or "http://host[:port]" on a loopback host only
//   TEV_DEV_CA_FILE     absolute path of a PEM file of the CA to trust for that origin alone
// A release build never reads either variable, so no setting outside the binary can move a
// person's recordings or tokens to another server.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev_desktop_lib::context {

enum class BuildKind { Release, Development };

#ifdef NDEBUG
inline constexpr BuildKind kBuildKind = BuildKind::Release;
#else
inline constexpr BuildKind kBuildKind = BuildKind::Development;
#endif

inline constexpr const char* kDevApiOriginVariable = "TEV_DEV_API_ORIGIN";
inline constexpr const char* kDevCaFileVariable = "TEV_DEV_CA_FILE";

struct ServiceEndpoint {
  std::string origin;  // "scheme://host[:port]": no path, no trailing "/"
  bool secure = true;  // https (else http on a loopback host)
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 443;
  std::string ca_file;   // empty: the system trust store
  bool is_test = false;  // named by the environment of a development build

  // The sources the pages' connect-src needs for this service: its origin and its socket form.
  [[nodiscard]] std::string connect_sources() const;
};

// Answers a variable's value, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The built-in service: https, the product's API host.
[[nodiscard]] ServiceEndpoint built_in_service();

// The service a build of `kind` talks to. A release build answers the built-in service whatever
// the environment holds. A development build answers the test service the variables name, or
// the built-in one when neither is set; a value it cannot use is an error naming the variable,
// so a mistyped address never falls back to the real service unnoticed.
[[nodiscard]] tev::Result<ServiceEndpoint, std::string> service_endpoint_from(
    BuildKind kind, const Environment& environment);

// The process's service, read once from its environment with this build's kind. Thread-safe.
[[nodiscard]] const tev::Result<ServiceEndpoint, std::string>& service_endpoint();

}  // namespace tev_desktop_lib::context
