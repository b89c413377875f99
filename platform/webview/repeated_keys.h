#pragma once

// Finds the members of a JSON text that are given more than once in their object, which a parse
// into nlohmann::json silently collapses (the last one wins). Any thread.
#include <string>
#include <string_view>
#include <vector>

namespace tev::webview {

// JSON pointers of every repeated member, in text order ("/args/draft/title"); empty for a text
// without repeats or one that does not parse.
[[nodiscard]] std::vector<std::string> repeated_keys(std::string_view json_text);

// The pointers below `prefix` ("/args"), with the prefix removed.
[[nodiscard]] std::vector<std::string> pointers_below(const std::vector<std::string>& pointers,
                                                      std::string_view prefix);

}  // namespace tev::webview
