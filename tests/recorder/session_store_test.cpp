#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/webview/app_paths.h"
#include "recorder/atomic_file.h"
#include "recorder/session_id.h"
#include "recorder/session_store.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::recorder {
namespace {

namespace fs = std::filesystem;
using tev::test::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  Session make(std::string started_at = "2025-05-01T10:00:00Z") {
    Session session;
    session.id = new_uuid_v4();
    session.started_at = std::move(started_at);
    EXPECT_TRUE(store_.create_session_dir(session.id));
    EXPECT_TRUE(store_.save(session));
    return session;
  }
  fs::path sessions() const { return temp_.path() / "app" / "sessions"; }

  TempDir temp_;
  SessionStore store_{temp_.path() / "app"};
};

TEST_F(SessionStoreTest, FoldersAndRecordArePrivate) {
  const Session session = make();
  EXPECT_EQ(mode_of(sessions()), 0700U);
  EXPECT_EQ(mode_of(temp_.path() / "app"), 0700U);
  EXPECT_EQ(mode_of(sessions() / session.id), 0700U);
  EXPECT_EQ(mode_of(sessions() / session.id / "session.json"), 0600U);
  auto loaded = store_.load(session.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, session);
}

TEST_F(SessionStoreTest, IdsThatAreNotUuidsAreRefusedBeforeAnyPathIsBuilt) {
  for (const char* id :
       {"", "..", "../etc", "not-a-uuid", "0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f4",
        "0b6f0a58/3a5b-4d3e-9a43-2f4c1d2e3f40", "{0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40"}) {
    SCOPED_TRACE(id);
    auto directory = store_.session_dir_for(id);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(directory.error().message, "not a session id");
    EXPECT_FALSE(store_.delete_session_dir(id));
  }
  EXPECT_FALSE(fs::exists(sessions()));
  for (const char* id :
       {"0B6F0A583A5B4D3E9A432F4C1D2E3F40", "{0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40}",
        "urn:uuid:0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40", "0B6F0A58-3A5B-4D3E-9A43-2F4C1D2E3F40"}) {
    SCOPED_TRACE(id);
    auto directory = store_.session_dir_for(id);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->filename(), id);
  }
}

TEST_F(SessionStoreTest, SaveNeverRecreatesADeletedSession) {
  const Session session = make();
  ASSERT_TRUE(store_.delete_session_dir(session.id));
  EXPECT_FALSE(fs::exists(sessions() / session.id));
  auto saved = store_.save(session);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(sessions() / session.id));
  EXPECT_TRUE(store_.delete_session_dir(session.id)) << "already gone counts as success";
}

TEST_F(SessionStoreTest, StaleTemporaryFileDisturbsNothing) {
  Session session = make();
  write_text(sessions() / session.id / "session.json.tmp", "garbage that is longer than a record");
  session.title = "after";
  ASSERT_TRUE(store_.save(session));
  auto loaded = store_.load(session.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->title, "after");
}

TEST(AtomicFile, RefusesPathsWithoutNameAndMissingFolders) {
  TempDir temp;
  for (const fs::path& target : {fs::path("/"), fs::path(""), temp.path() / ".."}) {
    auto written = write_file_atomic(target, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "not a file path");
  }
  auto missing = write_file_atomic(temp.path() / "nope" / "file.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(temp.path() / "nope"));
}

TEST(AtomicFile, ConcurrentWritersOfOneFileNeverMixTheirBytes) {
  TempDir temp;
  const fs::path target = temp.path() / "settings.json";
  std::vector<std::jthread> writers;
  std::atomic<int> failures = 0;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string body(1000 + w * 1000, static_cast<char>('a' + w));
      for (int i = 0; i < 50; ++i) {
        if (!write_file_atomic(target, body)) ++failures;
      }
    });
  }
  writers.clear();
  EXPECT_EQ(failures, 0);
  auto bytes = read_whole_file(target);
  ASSERT_TRUE(bytes);
  ASSERT_FALSE(bytes->empty());
  EXPECT_EQ(bytes->size(), 1000U + static_cast<std::size_t>(bytes->front() - 'a') * 1000U);
  EXPECT_EQ(bytes->find_first_not_of(bytes->front()), std::string::npos);
  EXPECT_EQ(mode_of(target), 0600U);
}

TEST_F(SessionStoreTest, ListingSkipsWhatItCannotReadAndSortsStably) {
  const Session good = make("2025-05-01T10:00:00Z");
  fs::create_directory(sessions() / "not-a-uuid");
  write_text(sessions() / "not-a-uuid" / "session.json", session_pretty(good));
  fs::create_directory(sessions() / new_uuid_v4());
  const std::string corrupt = new_uuid_v4();
  fs::create_directory(sessions() / corrupt);
  write_text(sessions() / corrupt / "session.json", "{not json");
  write_text(sessions() / new_uuid_v4(), session_pretty(good));
  auto listed = store_.list();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0], good);

  const Session april = make("2025-04-30T09:00:00Z");
  const Session also_may = make("2025-05-01T10:00:00Z");
  std::vector<std::string> directory_order;
  for (const auto& entry : fs::directory_iterator(sessions())) {
    const std::string name = entry.path().filename();
    if (name == good.id || name == also_may.id) directory_order.push_back(name);
  }
  listed = store_.list();
  ASSERT_EQ(listed.size(), 3U);
  EXPECT_EQ(listed[0].id, april.id);
  EXPECT_EQ(listed[1].id, directory_order[0]);
  EXPECT_EQ(listed[2].id, directory_order[1]);
}

TEST_F(SessionStoreTest, ConcurrentUpdatesLoseNothingAndReadersAlwaysParse) {
  const Session session = make();
  constexpr int kWriters = 4;
  constexpr int kUpdatesEach = 25;
  std::atomic<bool> done = false;
  std::atomic<int> bad_reads = 0;
  std::atomic<int> failed_updates = 0;
  {
    std::vector<std::jthread> threads;
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        while (!done) {
          if (!store_.load(session.id)) ++bad_reads;
          if (store_.list().size() != 1) ++bad_reads;
        }
      });
    }
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kUpdatesEach; ++i) {
          auto updated = store_.update(session.id, [&](Session& s) {
            s.chunks.push_back(std::to_string(w) + ":" + std::to_string(i));
            return Change::Save;
          });
          if (!updated) ++failed_updates;
        }
      });
    }
    writers.clear();
    done = true;
  }
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(failed_updates, 0);
  auto loaded = store_.load(session.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->chunks.size(), static_cast<std::size_t>(kWriters * kUpdatesEach));
}

// A save writes a new file and renames it over the record, so the record's inode tells a
// rewrite apart even within one tick of the file system's coarse clock, which a modification
// time cannot.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST_F(SessionStoreTest, UpdateThatKeepsWritesNothing) {
  const Session session = make();
  const auto record = sessions() / session.id / "session.json";
  const ino_t before = inode_of(record);
  auto kept = store_.update(session.id, [](Session& s) {
    s.title = "ignored";
    return Change::Keep;
  });
  ASSERT_TRUE(kept);
  EXPECT_EQ(inode_of(record), before);
  EXPECT_FALSE(store_.load(session.id)->title);

  // The same update saved does rewrite the record: the check above can see a write.
  auto saved = store_.update(session.id, [](Session& s) {
    s.title = "kept";
    return Change::Save;
  });
  ASSERT_TRUE(saved);
  EXPECT_NE(inode_of(record), before);
  EXPECT_EQ(store_.load(session.id)->title, "kept");
}

// Sets or clears environment variables for one scope and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataFolder, EveryStoreFindsTheSameFolder) {
  struct Case {
    const char* data_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/data", "/h", "/x/data/ai.tevlumen.desktop"},
      {"relative/data", "/h", "/h/.local/share/ai.tevlumen.desktop"},
      {nullptr, "/h", "/h/.local/share/ai.tevlumen.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const ScopedEnv data("XDG_DATA_HOME", c.data_home);
    const ScopedEnv home("HOME", c.home);
    const auto resolved = SessionStore::default_app_data_dir();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, fs::path(c.expected));
    // The shell's own folders (window state, web storage) come from the same resolver.
    EXPECT_EQ(tev::webview::app_data_folder("ai.tevlumen.desktop"), *resolved);
  }
}

TEST(AppDataFolder, WithoutAHomeFolderTheStoreFailsWithTheResolversReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a home folder";
  uid_t homeless = 61000;
  while (::getpwuid(homeless) != nullptr) ++homeless;
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // A user the system does not know, with no HOME and no XDG_DATA_HOME: no home folder at all.
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    if (::setuid(homeless) != 0) ::_exit(10);
    const auto resolved = SessionStore::default_app_data_dir();
    if (resolved) ::_exit(11);
    if (resolved.error().empty()) ::_exit(12);
    const SessionStore store(resolved);
    const auto sessions = store.sessions_dir();
    if (sessions || sessions.error().kind != IoErrorKind::NotFound) ::_exit(13);
    if (sessions.error().message != resolved.error()) ::_exit(14);
    const auto created = store.create_session_dir(new_uuid_v4());
    if (created || created.error().message != resolved.error()) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PathCString, RefusesEmbeddedNul) {
  EXPECT_EQ(path_c_string("/a/b"), "/a/b");
  EXPECT_FALSE(path_c_string(fs::path(std::string("/a\0b", 4))));
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
