#include "recorder/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/logger.h>

#include "recorder/keyed_mutex.h"
#include "recorder/log.h"

namespace tev_desktop_lib::recorder {
namespace {

// Process-wide because every writer of a given file must see the same lock, whichever
// component (store, settings, upload worker) holds the path.
KeyedMutex& write_locks() {
  static KeyedMutex locks;
  return locks;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release_and_close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

int fsync_retrying(int fd) {
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

IoError IoError::from_errno(int error_number, std::string what) {
  const IoErrorKind kind = error_number == ENOENT ? IoErrorKind::NotFound : IoErrorKind::Os;
  return IoError{kind, what + ": " + std::strerror(error_number), error_number};
}

tev::Result<void, IoError> sync_directory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return tev::fail(IoError::from_errno(errno, "open folder"));
  if (fsync_retrying(fd.get()) != 0) return tev::fail(IoError::from_errno(errno, "sync folder"));
  return {};
}

tev::Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                             std::string_view bytes) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return tev::fail(IoError{IoErrorKind::InvalidInput, "not a file path", 0});
  }
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  const auto guard = write_locks().lock(target.lexically_normal().string());

  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return tev::fail(IoError::from_errno(errno, "create temporary file"));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tev::fail(IoError::from_errno(errno, "write temporary file"));
    }
    written += static_cast<std::size_t>(n);
  }
  if (fsync_retrying(fd.get()) != 0) {
    return tev::fail(IoError::from_errno(errno, "sync temporary file"));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return tev::fail(IoError::from_errno(errno, "rename temporary file"));
  }
  // From here the new bytes are the target's, flushed: a failure to close the descriptor or to
  // flush the folder cannot undo that, and reporting the save as failed would make callers act
  // on a record that says otherwise (a stop answered "storage" whose session.json says stopped).
  // It is logged and the save reported as done.
  if (fd.release_and_close() != 0) {
    recorder_log()->warn("a saved file could not be closed cleanly: {}", std::strerror(errno));
  }
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  if (auto synced = sync_directory(directory); !synced) {
    recorder_log()->warn("the folder of a saved file could not be flushed: {}",
                         synced.error().message);
  }
  return {};
}

tev::Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tev::fail(IoError::from_errno(errno, "open"));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tev::fail(IoError::from_errno(errno, "read"));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace tev_desktop_lib::recorder
