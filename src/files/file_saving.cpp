#include "files/file_saving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "text/unicode_text.h"

namespace tev_desktop_lib::files {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a path names once every symbolic link on its last component is followed, so that a
// link keeps pointing where it did and the file behind it gets the bytes; a link to nowhere
// yields the place it names. None for a loop of links.
std::optional<std::filesystem::path> file_behind_links(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_symlink(status)) return path;
    const std::filesystem::path link = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::nullopt;
}

}  // namespace

std::string_view save_error_text(SaveError error) {
  return error == SaveError::Write ? "write" : "invalid";
}

std::string sanitize_file_name(std::string_view name) {
  std::u32string kept;
  for (const char32_t c : text::decode_utf8_lossy(name)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    kept.push_back(c == U'/' || c == U':' || c == U'\\' ? U'-' : c);
  }
  std::u32string_view cleaned = text::trim_white_space(kept);
  while (!cleaned.empty() && cleaned.front() == U'.') cleaned.remove_prefix(1);
  cleaned = text::trim_white_space(cleaned);
  cleaned = cleaned.substr(0, kMaxFileNameCharacters);
  if (cleaned.empty()) return kFallbackFileName;
  return text::encode_utf8(cleaned);
}

std::string suggested_file_name(const std::optional<std::string_view>& header) {
  if (!header) return kFallbackFileName;
  for (const char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return kFallbackFileName;
  }
  return sanitize_file_name(percent_decode(*header));
}

Result<void, SaveError> write_file_replacing(const std::filesystem::path& target,
                                             std::string_view bytes) {
  const auto place = file_behind_links(target);
  if (!place) return fail(SaveError::Write);
  const std::filesystem::path& file = *place;
  // What is there already keeps what makes it what it is: a file nobody may write stays as it
  // is, and a replaced file keeps its permissions and, where this process may, its owner.
  struct stat existing {};
  const bool exists = ::lstat(file.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail(SaveError::Write);
  if (exists) {
    if (!S_ISREG(existing.st_mode)) return fail(SaveError::Write);
    if ((existing.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0) {
      return fail(SaveError::Write);
    }
  }

  // A short name of its own beside the file: the chosen name may already be as long as a name
  // can be.
  std::random_device random;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".tev-%08x%08x.part", random(), random());
    temporary = folder / name;
    // 0666 lets the user's umask decide, as for any file the person saves.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return fail(SaveError::Write);
  }
  if (fd < 0) return fail(SaveError::Write);
  bool written = write_all(fd, bytes);
  if (written && exists) {
    written = ::fchmod(fd, existing.st_mode & 07777) == 0;
    // Only root may give a file away; anyone else already owns what they replace.
    (void)::fchown(fd, existing.st_uid, existing.st_gid);
  }
  written = written && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return fail(SaveError::Write);
  }
  return {};
}

bool acceptable_body(bool raw_body, std::size_t size) {
  return raw_body && size >= 1 && size <= kMaxSaveBytes;
}

Result<bool, SaveError> save_file(const SaveRequest& request, SaveDialog& dialog,
                                  FileRevealer& revealer) {
  if (!acceptable_body(request.raw_body, request.body.size())) return fail(SaveError::Invalid);
  const SaveChoice choice = dialog.choose(suggested_file_name(request.file_name_header));
  if (choice.cancelled) return false;
  if (!choice.local_path || !choice.local_path->is_absolute()) return fail(SaveError::Invalid);
  if (auto written = write_file_replacing(*choice.local_path, request.body); !written) {
    return fail(written.error());
  }
  revealer.reveal(*choice.local_path);
  return true;
}

}  // namespace tev_desktop_lib::files
