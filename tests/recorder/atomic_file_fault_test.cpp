// Faults of the operating system around an atomic save, made by standing in for fsync, close
// and rename in this test program only (the library is linked statically, so its calls reach
// these; everything else passes straight through to the C library).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "recorder/atomic_file.h"
#include "recorder/session_id.h"
#include "recorder/session_store.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Fault { None, SyncFile, SyncFolder, CloseAfterRename };

std::atomic<Fault> armed{Fault::None};
std::atomic<bool> renamed{false};

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool is_directory(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  const Fault fault = armed.load();
  if ((fault == Fault::SyncFolder && is_directory(fd)) ||
      (fault == Fault::SyncFile && !is_directory(fd))) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int close(int fd) {
  static const auto next = real<int (*)(int)>("close");
  if (armed.load() == Fault::CloseAfterRename && renamed.exchange(false)) {
    next(fd);  // Linux releases the descriptor even when close reports an error
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  const int result = next(from, to);
  if (result == 0) renamed = true;
  return result;
}

namespace tev_desktop_lib::recorder {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AtomicFileFaultTest : public ::testing::Test {
 protected:
  void TearDown() override {
    armed = Fault::None;
    renamed = false;
  }
  tev::test::TempDir temp;
};

TEST_F(AtomicFileFaultTest, SaveIsReportedAsWhatHappenedToTheData) {
  // Before the rename a fault leaves the old file and is an error; after it the new bytes are
  // in place, so the save is done whatever closing or flushing the folder then says.
  struct Case {
    const char* name;
    Fault fault;
    bool saved;
  } cases[] = {
      {"file flush fails", Fault::SyncFile, false},
      {"folder flush fails", Fault::SyncFolder, true},
      {"close after the rename fails", Fault::CloseAfterRename, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = temp.path() / (std::string(c.name) + ".json");
    ASSERT_TRUE(write_file_atomic(target, "old"));
    renamed = false;
    armed = c.fault;
    const auto result = write_file_atomic(target, "new");
    armed = Fault::None;
    EXPECT_EQ(static_cast<bool>(result), c.saved);
    EXPECT_EQ(contents(target), c.saved ? "new" : "old");
  }
}

TEST_F(AtomicFileFaultTest, StoppedRecordWhoseFolderCannotBeFlushedIsSaved) {
  const SessionStore store(temp.path() / "app");
  Session session;
  session.id = new_uuid_v4();
  session.status = SessionStatus::Recording;
  session.started_at = "2026-05-01T09:00:00Z";
  ASSERT_TRUE(store.create_session_dir(session.id));
  ASSERT_TRUE(store.save(session));
  armed = Fault::SyncFolder;
  auto stopped = store.update(session.id, [](Session& s) {
    s.status = SessionStatus::Stopped;
    s.duration_seconds = 12;
    return Change::Save;
  });
  armed = Fault::None;
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, SessionStatus::Stopped);
  EXPECT_EQ(store.load(session.id)->status, SessionStatus::Stopped);
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
