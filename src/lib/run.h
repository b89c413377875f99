#pragma once

namespace tev_desktop_lib::lib {

// Configures the shell, builds the application and runs its event loop; never returns. The
// command line carries the links a launch opens and the explicit "--automation" switch.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tev_desktop_lib::lib
