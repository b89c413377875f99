#pragma once

// A per-user installation: one folder holding the executable, libtev_audio, the desktop entry,
// the icon and the marker file "self-update", whose one line is the installed version. A copy
// run from a build folder or installed by the package manager has no marker and does not update
// itself. Blocks on the file system; any thread.
//
// Beside the folder `<parent>/<name>` an update uses `<parent>/.<name>.update` (the download and
// the unpacked package) and `<parent>/.<name>.old` (the replaced version, kept until the new one
// has confirmed a healthy start).
#include <filesystem>
#include <functional>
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

// How two folders changed places: one atomic exchange, or two renames where the file system
// refuses the exchange (a crash between those leaves nothing at the installation path).
enum class SwapMethod { Exchange, TwoRenames };

// The points an installation passes (the record of the version on trial is written first); a
// development build's test hook may stop the process at one.
enum class SwapStep { Recorded, Exchanged, MovedAside, Synced };
using SwapHook = std::function<void(SwapStep)>;

// Puts `replacement` in place of the installation and the installation at its old folder, with
// one atomic exchange of the two folders (falling back to two renames only where the file
// system cannot exchange), then makes the parent folders durable. At every moment a folder with
// a working version lies at the installation path, unless the fallback was needed.
[[nodiscard]] Result<SwapMethod, std::string> swap_installation(
    const std::filesystem::path& installation, const std::filesystem::path& replacement,
    const SwapHook& after_step = {});

// Puts `replacement` in place of the installation the same way, but keeps the old folder as it
// is: the version it replaces is removed.
[[nodiscard]] Result<SwapMethod, std::string> replace_installation(
    const std::filesystem::path& installation, const std::filesystem::path& replacement,
    const SwapHook& after_step = {});

// Puts the old folder back in place of the installation (a new version that cannot start), the
// same way; the version it replaces is removed.
[[nodiscard]] Result<SwapMethod, std::string> roll_back_installation(
    const std::filesystem::path& installation);

// Writes `text` to `path` through a temporary file in the same folder (mode 0600), flushed to
// stable storage before it replaces the target, and the folder after.
[[nodiscard]] Result<void, std::string> write_text_durably(const std::filesystem::path& path,
                                                           std::string_view text);

// A folder's entries made durable.
void sync_folder(const std::filesystem::path& folder);

// Removes what an earlier update left beside the installation: the old version once the new one
// runs, and any staging folder.
void remove_update_leftovers(const std::filesystem::path& installation);

}  // namespace tev::update
