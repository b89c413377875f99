#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tev_desktop_lib::lib {

// The exit status of a start that cannot go on.
inline constexpr int kFatalExitStatus = 101;

// Ends the process at once with the message on standard error; nothing is saved. For the start,
// before anything exists that could be saved.
[[noreturn]] inline void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace tev_desktop_lib::lib
