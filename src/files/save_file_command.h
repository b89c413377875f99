#pragma once

#include "lib/dispatch.h"

namespace tev_desktop_lib::files {

// The `save_file` row: the page's bytes as the raw body of an ipc call, the suggested name in
// the "x-tev-file-name" header; the save dialog and the reveal go through the managed
// FileDialogs and LinkOpener. Answers true (saved) or false (cancelled), or rejects with
// "invalid" or "write".
void register_file_commands(lib::CommandTable& table);

}  // namespace tev_desktop_lib::files
