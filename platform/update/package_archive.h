#pragma once

// Unpacking an update package (a gzip-compressed tar) into a staging folder. Blocks; any thread.
#include <filesystem>
#include <string>

#include "platform/base/result.h"

namespace tev::update {

// Unpacks `archive` into the existing folder `destination`. Refuses the whole package at the
// first entry whose path is absolute or has a ".." component, a link that leads out of the
// destination, or anything but a regular file, a folder or a link (device files, pipes,
// sockets). Owners and set-id bits are not restored. On a refusal the destination keeps what was
// unpacked before it; the caller removes the folder.
[[nodiscard]] Result<void, std::string> unpack_package(const std::filesystem::path& archive,
                                                       const std::filesystem::path& destination);

}  // namespace tev::update
