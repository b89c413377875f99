#pragma once

// A per-user installation: one folder holding the executable, libtev_audio, the desktop entry,
// the icon and the marker file "self-update", whose one line is the installed version. A copy
// run from a build folder or installed by the package manager has no marker and does not update
// itself. Blocks on the file system; any thread.
//
// Beside the folder `<parent>/<name>` an update uses `<parent>/.<name>.update` (the download and
// the unpacked package) and `<parent>/.<name>.old` (the replaced version, kept until the new one
// has started).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev::update {

inline constexpr std::string_view kMarkerFile = "self-update";

// The installation folder that holds `executable` when it is a self-updating installation.
[[nodiscard]] std::optional<std::filesystem::path> self_updating_installation(
    const std::filesystem::path& executable);

// The version the folder's marker names, if it has one.
[[nodiscard]] std::optional<std::string> installed_version(const std::filesystem::path& folder);

[[nodiscard]] std::filesystem::path staging_folder(const std::filesystem::path& installation);
[[nodiscard]] std::filesystem::path old_folder(const std::filesystem::path& installation);

// A fresh, empty staging folder beside the installation (mode 0700).
[[nodiscard]] Result<std::filesystem::path, std::string> make_staging_folder(
    const std::filesystem::path& installation);

// The folder of an unpacked package that holds its marker: the staging folder itself or its one
// sub-folder.
[[nodiscard]] std::optional<std::filesystem::path> package_root(
    const std::filesystem::path& unpacked);

// Moves the installation aside to its old folder and `replacement` into its place, by renames on
// one file system; when the second rename fails the first is undone.
[[nodiscard]] Result<void, std::string> swap_installation(const std::filesystem::path& installation,
                                                          const std::filesystem::path& replacement);

// Puts the old folder back in place of the installation (a new version that cannot start).
[[nodiscard]] Result<void, std::string> roll_back_installation(
    const std::filesystem::path& installation);

// Removes what an earlier update left beside the installation: the old version once the new one
// runs, and any staging folder.
void remove_update_leftovers(const std::filesystem::path& installation);

}  // namespace tev::update
