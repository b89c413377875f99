#include "platform/webview/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tev::webview {

std::filesystem::path app_data_folder(std::string_view identifier) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    return std::filesystem::path(data) / identifier;
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : "/";
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace tev::webview
