#include "recorder/startup_recovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::recorder {
namespace {

Session stored(const SessionStore& store, const std::string& id, SessionStatus status,
               const std::string& started_at) {
  Session session;
  session.id = id;
  session.status = status;
  session.started_at = started_at;
  EXPECT_TRUE(store.create_session_dir(id));
  EXPECT_TRUE(store.save(session));
  return session;
}

TEST(StartupRecovery, EachStatusGetsItsAction) {
  tev::test::TempDir app_data;
  const SessionStore store(app_data.path());
  // Stored out of order: the recovery goes by "startedAt".
  stored(store, "00000000-0000-4000-8000-000000000006", SessionStatus::Uploading,
         "2026-12-01T10:00:00Z");
  stored(store, "00000000-0000-4000-8000-000000000001", SessionStatus::Recording,
         "2026-12-01T09:00:00Z");
  stored(store, "00000000-0000-4000-8000-000000000002", SessionStatus::Interrupted,
         "2026-12-01T09:10:00Z");
  stored(store, "00000000-0000-4000-8000-000000000003", SessionStatus::Stopped,
         "2026-12-01T09:20:00Z");
  stored(store, "00000000-0000-4000-8000-000000000004", SessionStatus::Ready,
         "2026-12-01T09:30:00Z");
  stored(store, "00000000-0000-4000-8000-000000000005", SessionStatus::Uploaded,
         "2026-12-01T09:40:00Z");
  stored(store, "00000000-0000-4000-8000-000000000007", SessionStatus::Failed,
         "2026-12-01T11:00:00Z");

  std::vector<std::string> finished;
  std::vector<std::string> queued;
  recover_sessions(store, {[&](const std::string& id) { finished.push_back(id); },
                           [&](const std::string& id) { queued.push_back(id); }});

  EXPECT_EQ(store.load("00000000-0000-4000-8000-000000000001")->status, SessionStatus::Interrupted);
  EXPECT_EQ(store.load("00000000-0000-4000-8000-000000000002")->status, SessionStatus::Interrupted);
  EXPECT_EQ(store.load("00000000-0000-4000-8000-000000000007")->status, SessionStatus::Failed);
  EXPECT_EQ(finished, (std::vector<std::string>{"00000000-0000-4000-8000-000000000003"}));
  EXPECT_EQ(queued, (std::vector<std::string>{"00000000-0000-4000-8000-000000000004",
                                              "00000000-0000-4000-8000-000000000006"}));
  EXPECT_FALSE(
      std::filesystem::exists(*store.sessions_dir() / "00000000-0000-4000-8000-000000000005"));
}

TEST(StartupRecovery, NoSessionsFolderDoesNothing) {
  tev::test::TempDir app_data;
  const SessionStore store(app_data.path() / "never-created");
  int calls = 0;
  recover_sessions(store,
                   {[&](const std::string&) { ++calls; }, [&](const std::string&) { ++calls; }});
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
