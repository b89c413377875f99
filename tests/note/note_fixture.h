#pragma once

#include <gtest/gtest.h>

#include "fakes.h"
#include "note/draft.h"
#include "recorder/session_id.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::note::testing_support {

using recorder::testing_support::RecordingEvents;
using tev::test::TempDir;

class NoteFixture : public ::testing::Test {
 protected:
  recorder::Session stored(recorder::SessionStatus status = recorder::SessionStatus::Stopped) {
    recorder::Session session;
    session.id = recorder::new_uuid_v4();
    session.status = status;
    session.started_at = "2025-05-01T10:00:00Z";
    EXPECT_TRUE(store.create_session_dir(session.id));
    EXPECT_TRUE(store.save(session));
    return session;
  }
  recorder::Session load(const std::string& id) {
    auto session = store.load(id);
    EXPECT_TRUE(session);
    return session ? *session : recorder::Session{};
  }
  void make_active(const std::string& id) {
    recorder::ActiveRecording active;
    active.session_id = id;
    state.current = active;
  }
  std::filesystem::path session_dir(const std::string& id) {
    return temp.path() / "app" / "sessions" / id;
  }

  TempDir temp;
  recorder::SessionStore store{temp.path() / "app"};
  recorder::RecorderState state;
  RecordingEvents events;
  DraftContext context{store, state, events};
};

}  // namespace tev_desktop_lib::note::testing_support
