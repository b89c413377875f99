#pragma once

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <memory>

#include "fakes.h"
#include "recorder/log.h"
#include "recorder/recorder.h"
#include "recorder/session_id.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::recorder::testing_support {

// A Recorder over fakes of every port but the session store, which works on a temp folder.
class RecorderFixture : public ::testing::Test {
 protected:
  RecorderFixture()
      : store(temp.path() / "app"),
        recorder(std::make_unique<Recorder>(RecorderPorts{
            engine, store, state, events, dock, notifier, meeting, uploads, clock, session_end})) {
    recorder_log()->set_level(spdlog::level::warn);
  }
  ~RecorderFixture() override { recorder.reset(); }

  // A session on disk in the given status.
  Session stored_session(SessionStatus status, std::string started_at = "2025-05-01T10:00:00Z") {
    Session session;
    session.id = new_uuid_v4();
    session.status = status;
    session.started_at = std::move(started_at);
    EXPECT_TRUE(store.create_session_dir(session.id));
    EXPECT_TRUE(store.save(session));
    return session;
  }
  std::filesystem::path sessions_dir() const { return temp.path() / "app" / "sessions"; }

  tev::test::TempDir temp;
  FakeAudioEngine engine;
  SessionStore store;
  RecorderState state;
  RecordingEvents events;
  FakeDock dock;
  FakeNotifier notifier;
  FakeMeeting meeting;
  FakeUploads uploads;
  ManualClock clock;
  FakeSessionEndHold session_end;
  std::unique_ptr<Recorder> recorder;
};

}  // namespace tev_desktop_lib::recorder::testing_support
