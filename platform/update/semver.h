#pragma once

// Semantic versions ("1.4.0", "2.0.0-rc.1+build.7"): parsing and precedence. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tev::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Absent when the text is not MAJOR.MINOR.PATCH with optional "-prerelease" and "+build" parts
// (numbers without leading zeros; identifiers of ASCII letters, digits and "-").
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`; build
// metadata does not count, a prerelease comes before its release.
[[nodiscard]] int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// Whether `offered` parses and is newer than `running`; false when either does not parse.
[[nodiscard]] bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace tev::update
