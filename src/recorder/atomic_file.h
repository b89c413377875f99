#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "recorder/io_error.h"

namespace tev_desktop_lib::recorder {

// Replaces `target` as one step: writes `bytes` to the target's name followed by ".tmp" in the
// same folder (mode 0600), flushes it to stable storage, renames it over the target, then
// flushes the folder so that the rename itself survives a crash (once the rename is done the save
// has happened: a failure to close or to flush the folder is logged, not answered). Writers of
// the same target
// within the process take turns, since they share the one temporary name. A path without a
// last component fails with "not a file path"; a missing folder fails with "not found" and
// creates nothing.
[[nodiscard]] tev::Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                                           std::string_view bytes);

// Reads a whole file; a missing file or folder gives IoErrorKind::NotFound.
[[nodiscard]] tev::Result<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// Makes a folder's entries durable (open read-only, fsync).
[[nodiscard]] tev::Result<void, IoError> sync_directory(const std::filesystem::path& directory);

}  // namespace tev_desktop_lib::recorder
