#include "platform/update/installation.h"

#include <sys/stat.h>

#include <fstream>

namespace tev::update {
namespace {

namespace fs = std::filesystem;

fs::path sibling(const fs::path& installation, std::string_view suffix) {
  return installation.parent_path() /
         ("." + installation.filename().string() + std::string(suffix));
}

std::string describe(const std::error_code& error) { return error.message(); }

}  // namespace

std::optional<fs::path> self_updating_installation(const fs::path& executable) {
  std::error_code error;
  const fs::path resolved = fs::canonical(executable, error);
  if (error) return std::nullopt;
  const fs::path folder = resolved.parent_path();
  if (!fs::is_regular_file(folder / kMarkerFile, error)) return std::nullopt;
  return folder;
}

std::optional<std::string> installed_version(const fs::path& folder) {
  std::ifstream in(folder / kMarkerFile);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

fs::path staging_folder(const fs::path& installation) { return sibling(installation, ".update"); }
fs::path old_folder(const fs::path& installation) { return sibling(installation, ".old"); }

Result<fs::path, std::string> make_staging_folder(const fs::path& installation) {
  const fs::path staging = staging_folder(installation);
  std::error_code error;
  fs::remove_all(staging, error);
  if (error) return fail("the staging folder could not be cleared: " + describe(error));
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return fail("the staging folder could not be made: " +
                describe(std::error_code(errno, std::generic_category())));
  }
  return staging;
}

std::optional<fs::path> package_root(const fs::path& unpacked) {
  std::error_code error;
  if (fs::is_regular_file(unpacked / kMarkerFile, error)) return unpacked;
  std::optional<fs::path> only;
  for (const auto& entry : fs::directory_iterator(unpacked, error)) {
    if (only || !entry.is_directory(error) || entry.is_symlink(error)) return std::nullopt;
    only = entry.path();
  }
  if (!only || !fs::is_regular_file(*only / kMarkerFile, error)) return std::nullopt;
  return only;
}

Result<void, std::string> swap_installation(const fs::path& installation,
                                            const fs::path& replacement) {
  const fs::path old = old_folder(installation);
  std::error_code error;
  fs::remove_all(old, error);
  if (error) return fail("the previous version could not be removed: " + describe(error));
  fs::rename(installation, old, error);
  if (error) return fail("the installation could not be moved aside: " + describe(error));
  fs::rename(replacement, installation, error);
  if (error) {
    std::error_code undo;
    fs::rename(old, installation, undo);
    return fail("the new version could not be moved in: " + describe(error));
  }
  return {};
}

Result<void, std::string> roll_back_installation(const fs::path& installation) {
  const fs::path old = old_folder(installation);
  std::error_code error;
  if (!fs::is_directory(old, error)) return fail(std::string("there is no previous version"));
  const fs::path failed = sibling(installation, ".failed");
  fs::remove_all(failed, error);
  fs::rename(installation, failed, error);
  if (error) return fail("the new version could not be moved aside: " + describe(error));
  fs::rename(old, installation, error);
  if (error) return fail("the previous version could not be put back: " + describe(error));
  fs::remove_all(failed, error);
  return {};
}

void remove_update_leftovers(const fs::path& installation) {
  std::error_code error;
  for (const char* suffix : {".old", ".update", ".failed"}) {
    fs::remove_all(sibling(installation, suffix), error);
  }
}

}  // namespace tev::update
