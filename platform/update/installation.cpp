#include "platform/update/installation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

// Exchanges the two paths in one step; nothing when the file system cannot, else an error.
Result<bool, std::string> exchange(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    return true;
  }
  const int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) return false;
  return fail(describe(std::error_code(error, std::generic_category())));
}

// `incoming` takes the installation's place and the installation goes to `aside`.
Result<SwapMethod, std::string> change_places(const fs::path& installation,
                                              const fs::path& incoming, const fs::path& aside,
                                              const SwapHook& after_step) {
  std::error_code error;
  auto exchanged = exchange(incoming, installation);
  if (!exchanged) return fail("the folders could not change places: " + exchanged.error());
  SwapMethod method = SwapMethod::Exchange;
  if (*exchanged) {
    if (after_step) after_step(SwapStep::Exchanged);
    // The installation's previous content now lies where the incoming folder was.
    fs::rename(incoming, aside, error);
    if (error) return fail("the replaced version could not be put aside: " + describe(error));
  } else {
    method = SwapMethod::TwoRenames;
    fs::rename(installation, aside, error);
    if (error) return fail("the installation could not be moved aside: " + describe(error));
    if (after_step) after_step(SwapStep::MovedAside);
    fs::rename(incoming, installation, error);
    if (error) {
      std::error_code undo;
      fs::rename(aside, installation, undo);
      return fail("the new version could not be moved in: " + describe(error));
    }
  }
  sync_folder(installation.parent_path());
  if (incoming.parent_path() != installation.parent_path()) sync_folder(incoming.parent_path());
  if (after_step) after_step(SwapStep::Synced);
  return method;
}

}  // namespace

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<void, std::string> write_text_durably(const fs::path& path, std::string_view text) {
  const fs::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto failure = [&](std::string_view what) {
    return fail(std::string(what) + " " + path.filename().string() + ": " +
                describe(std::error_code(errno, std::generic_category())));
  };
  if (fd < 0) return failure("could not make");
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      auto failed = failure("could not write");
      ::close(fd);
      return failed;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) {
    auto failed = failure("could not flush");
    ::close(fd);
    return failed;
  }
  if (::close(fd) != 0) return failure("could not write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failure("could not replace");
  sync_folder(path.parent_path());
  return {};
}

Result<SwapMethod, std::string> swap_installation(const fs::path& installation,
                                                  const fs::path& replacement,
                                                  const SwapHook& after_step) {
  const fs::path old = old_folder(installation);
  std::error_code error;
  fs::remove_all(old, error);
  if (error) return fail("the previous version could not be removed: " + describe(error));
  return change_places(installation, replacement, old, after_step);
}

Result<SwapMethod, std::string> replace_installation(const fs::path& installation,
                                                     const fs::path& replacement,
                                                     const SwapHook& after_step) {
  const fs::path failed = sibling(installation, ".failed");
  std::error_code error;
  fs::remove_all(failed, error);
  auto method = change_places(installation, replacement, failed, after_step);
  if (!method) return method;
  fs::remove_all(failed, error);
  return method;
}

Result<SwapMethod, std::string> roll_back_installation(const fs::path& installation) {
  const fs::path old = old_folder(installation);
  std::error_code error;
  if (!fs::is_directory(old, error)) return fail(std::string("there is no previous version"));
  return replace_installation(installation, old);
}

void remove_update_leftovers(const fs::path& installation) {
  std::error_code error;
  for (const char* suffix : {".old", ".update", ".failed"}) {
    fs::remove_all(sibling(installation, suffix), error);
  }
}

}  // namespace tev::update
