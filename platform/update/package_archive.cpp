#include "platform/update/package_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace tev::update {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A relative path that stays below its starting folder, read lexically.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name == "..") {
      if (--depth < 0) return false;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
  }
  return true;
}

bool has_dot_dot(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

Result<void, std::string> refuse(std::string_view name, std::string_view why) {
  return fail("the package was refused: " + std::string(name) + " " + std::string(why));
}

// Checks one entry and points it into `root`.
Result<void, std::string> place(archive_entry* entry, const fs::path& root) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr || raw[0] == '\0')
    return fail(std::string("the package has a nameless entry"));
  const std::string name = raw;
  const fs::path path(name);
  if (path.is_absolute()) return refuse(name, "has an absolute path");
  if (has_dot_dot(path)) return refuse(name, "leads out of the package (\"..\")");
  if (const char* target = archive_entry_hardlink(entry)) {
    const fs::path link(target);
    if (link.is_absolute() || has_dot_dot(link)) return refuse(name, "links out of the package");
    archive_entry_set_hardlink(entry, (root / link).c_str());
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !stays_inside(path.parent_path() / fs::path(target))) {
          return refuse(name, "links out of the package");
        }
        break;
      }
      default:
        return refuse(name, "is not a file, a folder or a link");
    }
  }
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  archive_entry_set_pathname(entry, (root / path).c_str());
  return {};
}

}  // namespace

Result<void, std::string> unpack_package(const fs::path& archive_path,
                                         const fs::path& destination) {
  std::error_code error;
  // Secure symlink checking looks at every folder of the target path, the destination's own
  // included, so the destination is named without links.
  const fs::path root = fs::canonical(destination, error);
  if (error) return fail("the staging folder is missing: " + error.message());

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail(std::string("the archive library could not start"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail("the package is not a gzip tar: " + std::string(archive_error_string(in.get())));
  }
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return fail("the package is damaged: " + std::string(archive_error_string(in.get())));
    }
    if (auto placed = place(entry, root); !placed) return placed;
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return fail("the package could not be unpacked: " +
                  std::string(archive_error_string(out.get())));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int read = archive_read_data_block(in.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) {
          return fail("the package is damaged: " + std::string(archive_error_string(in.get())));
        }
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return fail("the package could not be unpacked: " +
                      std::string(archive_error_string(out.get())));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return fail("the package could not be unpacked: " +
                  std::string(archive_error_string(out.get())));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return fail("the package could not be unpacked: " +
                std::string(archive_error_string(out.get())));
  }
  return {};
}

}  // namespace tev::update
