#pragma once

#include <filesystem>
#include <string_view>

namespace tev::webview {

// The per-user application-data folder: $XDG_DATA_HOME/<identifier>, with ~/.local/share when
// XDG_DATA_HOME is unset or not absolute.
[[nodiscard]] std::filesystem::path app_data_folder(std::string_view identifier);

}  // namespace tev::webview
