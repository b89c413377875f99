#include "platform/webview/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tev::webview {

namespace {

std::filesystem::path under_home(const char* home, std::string_view identifier) {
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace

Result<std::filesystem::path, std::string> resolve_app_data_folder(std::string_view identifier) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    return std::filesystem::path(data) / identifier;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return under_home(home, identifier);
  }
  const passwd* entry = ::getpwuid(::getuid());
  if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return under_home(entry->pw_dir, identifier);
  return fail(std::string("no home folder: HOME is unset and the user has no home directory"));
}

std::filesystem::path app_data_folder(std::string_view identifier) {
  auto resolved = resolve_app_data_folder(identifier);
  return resolved ? *resolved : under_home("/", identifier);
}

}  // namespace tev::webview
