#pragma once

// What the person reads about self-update: the status payload of the pages and the fixed texts
// that failed checks and installations turn into.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/updater_state.h"

namespace tev_desktop_lib::updater {

inline constexpr std::string_view kCheckUnreachable =
    "Tev couldn't reach the update server. Check your connection.";
inline constexpr std::string_view kCheckFailed = "Tev couldn't check for updates.";

inline constexpr std::string_view kFinishRecordingFirst =
    "Finish your recording first. Tev restarts to update.";
inline constexpr std::string_view kNoUpdate = "There is no update to install.";
inline constexpr std::string_view kNotSelfUpdating =
    "This copy of Tev isn't a per-user installation, so it can't update itself. Update it the "
    "way you installed it.";
inline constexpr std::string_view kUpdatedByPackageManager =
    "Your package manager updates this copy of Tev.";
inline constexpr std::string_view kAlreadyInstalling = "The update is already being installed.";
inline constexpr std::string_view kNotVerified =
    "The update couldn't be verified, so it wasn't installed.";
inline constexpr std::string_view kCannotReplace =
    "Tev couldn't replace itself. Install Tev in your home folder and try again.";
inline constexpr std::string_view kDownloadStopped =
    "The download stopped. Check your connection and try again.";
inline constexpr std::string_view kDidNotInstall =
    "The update didn't install. Try again in a moment.";
inline constexpr std::string_view kInstalledAfterRecording =
    "Installed. Tev will use the new version after your recording, when it next opens.";

// The message of a failed check, chosen by the words of the component's error text.
[[nodiscard]] std::string check_failure_message(std::string_view error);
// The message of a failed installation, chosen by the words of the component's error text.
[[nodiscard]] std::string install_failure_message(std::string_view error);
// Why the previous version runs again: the new one did not finish starting.
[[nodiscard]] std::string rolled_back_message(std::string_view version, std::string_view previous);

// {"currentVersion", "attention", "phase", then the phase's own fields, then "updatedBy"}, in
// that order; absent notes and totals are null. "updatedBy" is "self" or "packageManager".
[[nodiscard]] nlohmann::ordered_json status_payload(std::string_view current_version,
                                                    std::uint32_t attention,
                                                    const lib::UpdatePhase& phase,
                                                    std::string_view updated_by);

}  // namespace tev_desktop_lib::updater
