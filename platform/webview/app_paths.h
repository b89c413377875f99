#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev::webview {

// The per-user application-data folder: $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is
// absolute, else <home>/.local/share/<identifier> with the home folder from $HOME or, when that
// is unset or relative, the user database. Fails with a readable reason when there is no home
// folder; everything that keeps data (sessions, uploads, settings) asks this one function, so
// they all find the same folder or all fail alike.
[[nodiscard]] Result<std::filesystem::path, std::string> resolve_app_data_folder(
    std::string_view identifier);

// As above for what has a harmless place to fall back to (window state, the web context's
// storage): the folder under "/" when there is no home folder.
[[nodiscard]] std::filesystem::path app_data_folder(std::string_view identifier);

}  // namespace tev::webview
