#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "recorder/startup_recovery.h"
#include "recorder_fixture.h"

namespace tev_desktop_lib::recorder {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class RecorderLifecycleTest : public testing_support::RecorderFixture {
 protected:
  RecorderLifecycleTest() {
    // Threads that sleep in loops (monitor, drain) get a little real time per sleep.
    clock.real_pause = 200us;
  }

  // The next mix, once begun, waits until mix_release_ is set; mix_began_ says it has begun.
  void hold_the_mix() {
    auto released = mix_release_.get_future().share();
    engine.mix_gate = [this, released] {
      mix_began_.set_value();
      released.wait();
    };
  }

  std::size_t session_folders() {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(sessions_dir(), error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      ++count;
    }
    return count;
  }

  StartedRecording start(std::optional<std::string> title = std::nullopt,
                         std::optional<bool> capture_system = std::nullopt) {
    auto started = recorder->start_session(std::move(title), capture_system, false, true);
    EXPECT_TRUE(started);
    return started ? *started : StartedRecording{};
  }

  // Event names in order, without the live monitor's ticks, which interleave freely.
  std::vector<std::string> names_without_ticks() {
    std::vector<std::string> names = events.names();
    std::erase(names, "recorder://tick");
    return names;
  }

  void stop_and_finish() {
    ASSERT_TRUE(recorder->stop_recording());
    recorder->wait_idle();
  }

  std::promise<void> mix_began_;
  std::promise<void> mix_release_;
};

TEST_F(RecorderLifecycleTest, StartRefusalsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::int32_t engine_state;
    std::int32_t permission;
    std::int32_t permission_answer;
    bool may_ask;
    std::int32_t start_answer;
    RecorderError error;
  } cases[] = {
      {"engine recording", 1, 2, 2, true, 0, RecorderError::AlreadyRecording},
      {"engine paused", 2, 2, 2, true, 0, RecorderError::AlreadyRecording},
      {"permission denied", 0, 1, 2, true, 0, RecorderError::MicrophoneDenied},
      {"undetermined, may not ask", 0, 0, 2, false, 0, RecorderError::MicrophonePermissionNeeded},
      {"undetermined, person refuses", 0, 0, 1, true, 0, RecorderError::MicrophoneDenied},
      {"engine answers 1", 0, 2, 2, true, 1, RecorderError::AlreadyRecording},
      {"engine answers 2", 0, 2, 2, true, 2, RecorderError::MicrophoneDenied},
      {"engine answers 3", 0, 2, 2, true, 3, RecorderError::MicrophoneDenied},
      {"engine answers 4", 0, 2, 2, true, 4, RecorderError::EngineFailed},
      {"engine answers 5", 0, 2, 2, true, 5, RecorderError::EngineFailed},
      {"engine answers 6", 0, 2, 2, true, 6, RecorderError::EngineFailed},
      {"engine answers 7", 0, 2, 2, true, 7, RecorderError::EngineFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine.set_state(c.engine_state);
    engine.set_mic_permission(c.permission);
    engine.permission_answer = c.permission_answer;
    engine.start_answer = c.start_answer;
    auto started = recorder->start_session("t", std::nullopt, false, c.may_ask);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(session_folders(), 0U);
    EXPECT_TRUE(events.all().empty());
    EXPECT_FALSE(state.current.has_value());
  }
  EXPECT_EQ(dock.shows, 0);
  EXPECT_EQ(meeting.wakes, 0);
}

TEST_F(RecorderLifecycleTest, StartAfterAskingStoresTheSessionAndTellsThePages) {
  engine.set_mic_permission(0);
  state.live_transcript.push_back(json{{"old", true}});
  const auto started = start("  Weekly sync \t");
  EXPECT_EQ(engine.permission_requests, 1);
  ASSERT_TRUE(state.current.has_value());
  EXPECT_EQ(state.current->session_id, started.session_id);
  EXPECT_TRUE(state.live_transcript.empty());
  EXPECT_EQ(engine.system_flags, std::vector<std::int32_t>{1});
  EXPECT_EQ(engine.started_dirs,
            std::vector<std::string>{(sessions_dir() / started.session_id).string()});

  auto record = store.load(started.session_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::Recording);
  EXPECT_EQ(record->duration_seconds, 0.0);
  EXPECT_EQ(record->title, "Weekly sync");
  EXPECT_EQ(record->started_at, "2025-03-07T09:05:00Z");

  const auto names = names_without_ticks();
  ASSERT_GE(names.size(), 2U);
  EXPECT_EQ(names[0], "recorder://draft");
  EXPECT_EQ(names[1], "recorder://state");
  EXPECT_EQ(events.payloads("recorder://state")[0],
            R"({"state":"recording","sessionId":")" + started.session_id +
                R"(","elapsedSeconds":0.0,"title":"Weekly sync","startedBy":"manual"})");
  EXPECT_EQ(started.status.session_id, started.session_id);
  EXPECT_EQ(dock.shows, 1);
  EXPECT_EQ(meeting.wakes, 1);

  auto second = recorder->start_session(std::nullopt, std::nullopt, false, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), RecorderError::AlreadyRecording);
  EXPECT_EQ(state.current->session_id, started.session_id);
  EXPECT_EQ(session_folders(), 1U);
  stop_and_finish();
}

TEST_F(RecorderLifecycleTest, TitlesAndSystemAudioFlag) {
  const std::string accented(300, 'a');
  std::string multibyte;
  for (int i = 0; i < 300; ++i) multibyte += "\xC3\xA9";
  struct Case {
    std::optional<std::string> title;
    std::optional<bool> capture_system;
    std::optional<std::string> stored;
    std::int32_t flag;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 1},
      {" \t\xE3\x80\x80 ", true, std::nullopt, 1},
      {accented, false, std::string(255, 'a'), 0},
      {multibyte, std::nullopt, multibyte.substr(0, 510), 1},
  };
  for (const auto& c : cases) {
    engine.system_flags.clear();
    const auto started = start(c.title, c.capture_system);
    EXPECT_EQ(store.load(started.session_id)->title, c.stored);
    EXPECT_EQ(engine.system_flags, std::vector<std::int32_t>{c.flag});
    stop_and_finish();
  }
}

TEST_F(RecorderLifecycleTest, StopWritesTheDurationAndFinishStoresTheChunks) {
  struct Case {
    std::int32_t mix_answer;
    std::size_t chunk_count;
    const char* last_chunk;
  } cases[] = {
      {3, 3, "chunk_002.m4a"}, {1000, 1000, "chunk_999.m4a"}, {1001, 1001, "chunk_1000.m4a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mix_answer);
    engine.mix_answer = c.mix_answer;
    const auto started = start();
    engine.set_elapsed(42.5);
    events.clear();
    auto stopped = recorder->stop_recording();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, SessionStatus::Stopped);
    EXPECT_EQ(stopped->duration_seconds, 42.5);
    EXPECT_FALSE(state.current.has_value());
    EXPECT_EQ(names_without_ticks().front(), "recorder://state");
    recorder->wait_idle();

    auto record = store.load(started.session_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, SessionStatus::Ready);
    EXPECT_EQ(record->duration_seconds, 42.5);
    ASSERT_EQ(record->chunks.size(), c.chunk_count);
    EXPECT_EQ(record->chunks.front(), "chunk_000.m4a");
    EXPECT_EQ(record->chunks.back(), c.last_chunk);
    EXPECT_EQ(uploads.ids().back(), started.session_id);
    const auto& mixed = engine.mix_args.back();
    EXPECT_EQ(mixed.out_dir, (sessions_dir() / started.session_id / "mixed").string());
    EXPECT_EQ(mixed.max_chunk_seconds, 7200);
  }
  EXPECT_EQ(uploads.ids().size(), 3U);
  EXPECT_EQ(dock.hides, 3);
}

// A logout or shutdown waits while a recording runs: held at the start, let go by a stop once the
// record says "stopped" (so the session that waited finds the recording recorded), and by a
// discard of the running recording.
TEST_F(RecorderLifecycleTest, TheSessionsEndIsHeldWhileARecordingRuns) {
  std::string session_id;
  std::optional<SessionStatus> status_at_release;
  session_end.on_release = [&] {
    if (const auto record = store.load(session_id)) status_at_release = record->status;
  };
  session_id = start().session_id;
  EXPECT_EQ(session_end.holds, 1);
  EXPECT_EQ(session_end.releases, 0);
  stop_and_finish();
  EXPECT_EQ(session_end.releases, 1);
  EXPECT_EQ(status_at_release, SessionStatus::Stopped);

  session_id = start().session_id;
  EXPECT_EQ(session_end.holds, 2);
  ASSERT_TRUE(recorder->discard(stored_session(SessionStatus::Failed).id));
  EXPECT_EQ(session_end.releases, 1) << "another session's discard leaves the hold";
  ASSERT_TRUE(recorder->discard(std::nullopt));
  EXPECT_EQ(session_end.releases, 2);
  EXPECT_EQ(recorder->stop_recording().error(), RecorderError::NotRecording);
  EXPECT_EQ(session_end.releases, 2);
  session_end.on_release = nullptr;
}

TEST_F(RecorderLifecycleTest, MixFailuresMarkTheSessionFailed) {
  struct Case {
    std::int32_t mix_answer;
    const char* message;
  } cases[] = {{-1, "Nothing was recorded."},
               {-3, "The recording could not be prepared (error -3)."},
               {0, "The recording could not be prepared (error 0)."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mix_answer);
    engine.mix_answer = c.mix_answer;
    const auto started = start();
    events.clear();
    stop_and_finish();
    auto record = store.load(started.session_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, SessionStatus::Failed);
    EXPECT_EQ(record->last_error, c.message);
    const std::string failed =
        json{{"message", c.message}, {"retrying", false}, {"sessionId", started.session_id}}.dump();
    EXPECT_EQ(events.payloads("upload://failed"), std::vector<std::string>{failed});
  }
  EXPECT_TRUE(uploads.ids().empty());
}

TEST_F(RecorderLifecycleTest, StopWithNothingRecordingAnswersNotRecordingAndEmitsNothing) {
  auto stopped = recorder->stop_recording();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), RecorderError::NotRecording);
  EXPECT_TRUE(events.all().empty());
}

TEST_F(RecorderLifecycleTest, DraftEditDuringTheMixSurvivesAndASecondMixIsRefused) {
  hold_the_mix();
  const auto started = start();
  ASSERT_TRUE(recorder->stop_recording());
  mix_began_.get_future().wait();
  ASSERT_TRUE(store.update(started.session_id, [](Session& s) {
    s.title = "typed while mixing";
    s.user_notes = "notes";
    return Change::Save;
  }));
  recorder->spawn_finish_recording(started.session_id);  // the same session again
  mix_release_.set_value();
  recorder->wait_idle();
  EXPECT_EQ(engine.mixes, 1);
  auto record = store.load(started.session_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::Ready);
  EXPECT_EQ(record->chunks.size(), 3U);
  EXPECT_EQ(record->title, "typed while mixing");
  EXPECT_EQ(record->user_notes, "notes");
}

// Start-up recovery hands a stopped session to the same finish step; a resolve of that session
// while it mixes does not start a second mix that would delete the first one's output.
TEST_F(RecorderLifecycleTest, RecoveredStoppedSessionIsMixedOnceWhileAResolveAsksAgain) {
  hold_the_mix();
  const Session session = stored_session(SessionStatus::Stopped);
  recover_sessions(store, {[this](const std::string& id) { recorder->spawn_finish_recording(id); },
                           [this](const std::string& id) { uploads.enqueue(id); }});
  mix_began_.get_future().wait();
  EXPECT_TRUE(recorder->resolve(session.id, "upload"));
  mix_release_.set_value();
  recorder->wait_idle();
  EXPECT_EQ(engine.mixes, 1);
  EXPECT_EQ(uploads.ids(), std::vector<std::string>{session.id});
  const auto record = store.load(session.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::Ready);
}

// Ending the application never waits for a mix: the monitor ends, and a mix that returns
// afterwards leaves the session "stopped" for the next start-up, touching nothing else.
TEST_F(RecorderLifecycleTest, CloseDoesNotWaitForAMixAndTheMixThenSavesNothing) {
  hold_the_mix();
  const Session stopped = stored_session(SessionStatus::Stopped);
  recorder->spawn_finish_recording(stopped.id);
  mix_began_.get_future().wait();
  start();  // its live monitor runs until closed

  EXPECT_FALSE(recorder->close(std::chrono::milliseconds(300))) << "the mix is still running";
  events.clear();
  recorder->spawn_finish_recording(new_uuid_v4());  // refused once closing
  mix_release_.set_value();
  recorder->wait_idle();
  EXPECT_EQ(engine.mixes, 1);
  EXPECT_TRUE(uploads.ids().empty());
  EXPECT_TRUE(events.all().empty());
  const auto record = store.load(stopped.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, SessionStatus::Stopped);
  EXPECT_TRUE(record->chunks.empty());
}

TEST_F(RecorderLifecycleTest, FinishOfADiscardedSessionDoesNothing) {
  const Session session = stored_session(SessionStatus::Stopped);
  ASSERT_TRUE(store.delete_session_dir(session.id));
  recorder->finish_recording(session.id);
  EXPECT_EQ(engine.mixes, 0);
  EXPECT_TRUE(events.all().empty());
}

TEST_F(RecorderLifecycleTest, DockStaysWhileANewRecordingRunsOrAPromptIsPending) {
  meeting.prompt_pending = true;
  start();
  stop_and_finish();
  EXPECT_EQ(dock.hides, 0);
}

TEST_F(RecorderLifecycleTest, PauseResumeKeepAndStatus) {
  engine.set_state(1);
  auto refused = recorder->pause();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RecorderError::NotRecording);
  EXPECT_EQ(recorder->keep_recording().error(), RecorderError::NotRecording);
  EXPECT_EQ(recorder->resume().error(), RecorderError::NotRecording);
  EXPECT_TRUE(events.all().empty());
  engine.set_state(0);

  const auto started = start();
  engine.set_elapsed(12.3);
  auto paused = recorder->pause();
  ASSERT_TRUE(paused);
  EXPECT_EQ(state_payload(*paused),
            R"({"state":"paused","sessionId":")" + started.session_id +
                R"(","elapsedSeconds":12.3,"title":null,"startedBy":"manual"})");
  EXPECT_EQ(state_payload(recorder->status_snapshot()), state_payload(*paused));
  EXPECT_EQ(events.payloads("recorder://state").back(), state_payload(*paused));
  ASSERT_TRUE(recorder->keep_recording());
  auto resumed = recorder->resume();
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->engine_state, 1);
  stop_and_finish();
  EXPECT_EQ(
      state_payload(recorder->status_snapshot()),
      R"({"state":"idle","sessionId":null,"elapsedSeconds":12.3,"title":null,"startedBy":null})");
}

TEST_F(RecorderLifecycleTest, MeetingStartedRecordingShowsItsOrigin) {
  auto started = recorder->start_session(std::nullopt, std::nullopt, true, false);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status.started_by_meeting_detection, true);
  EXPECT_NE(state_payload(started->status).find(R"("startedBy":"meeting")"), std::string::npos);
  stop_and_finish();
}

TEST_F(RecorderLifecycleTest, LiveTranscriptSwitchReportsWhyItIsUnavailable) {
  struct Case {
    std::int32_t answer;
    const char* message;
  } cases[] = {{0, nullptr},
               {11, "Allow speech recognition for Tev to see a live transcript."},
               {10, "Live transcription isn't available for your language on this computer."},
               {7, "Live transcription couldn't start."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    events.clear();
    engine.live_answer = c.answer;
    recorder->set_live_transcript();
    const auto live = events.payloads("recorder://live");
    if (c.message == nullptr) {
      EXPECT_TRUE(live.empty());
    } else {
      const std::string expected =
          json{{"code", "unavailable"}, {"message", c.message}, {"type", "live"}}.dump();
      EXPECT_EQ(live, std::vector<std::string>{expected});
    }
  }
  engine.live_permission_ = 0;
  recorder->set_live_transcript();
  EXPECT_EQ(engine.live_requests, 1);
}

TEST_F(RecorderLifecycleTest, SessionsListAllButUploadedAndActive) {
  const Session failed = stored_session(SessionStatus::Failed, "2025-05-02T00:00:00Z");
  stored_session(SessionStatus::Uploaded, "2025-05-01T00:00:00Z");
  const Session interrupted = stored_session(SessionStatus::Interrupted, "2025-04-30T00:00:00Z");
  const Session ready = stored_session(SessionStatus::Ready, "2025-05-03T00:00:00Z");
  clock.wall = std::chrono::system_clock::time_point(std::chrono::seconds(1746057600));
  start();
  const auto listed = recorder->sessions();
  ASSERT_EQ(listed.size(), 3U);
  EXPECT_EQ(listed[0].id, interrupted.id);
  EXPECT_EQ(listed[1].id, failed.id);
  EXPECT_EQ(listed[2].id, ready.id);
  stop_and_finish();
}

TEST_F(RecorderLifecycleTest, ResolveCases) {
  const auto started = start();
  auto refused = recorder->resolve(started.session_id, "discard");
  EXPECT_EQ(refused.error(), RecorderError::AlreadyRecording);
  EXPECT_TRUE(fs::exists(sessions_dir() / started.session_id));
  stop_and_finish();
  const int mixes_before = engine.mixes;

  Session with_chunks = stored_session(SessionStatus::Failed);
  with_chunks.chunks = {"chunk_000.m4a"};
  with_chunks.last_error = "The upload failed.";
  with_chunks.uploaded_chunks = {0};
  ASSERT_TRUE(store.save(with_chunks));
  ASSERT_TRUE(recorder->resolve(with_chunks.id, "upload"));
  auto record = store.load(with_chunks.id);
  EXPECT_EQ(record->status, SessionStatus::Ready);
  EXPECT_EQ(record->last_error, "The upload failed.");
  EXPECT_EQ(record->uploaded_chunks, std::vector<std::uint64_t>{0});
  EXPECT_EQ(uploads.ids().back(), with_chunks.id);

  const Session without_chunks = stored_session(SessionStatus::Interrupted);
  ASSERT_TRUE(recorder->resolve(without_chunks.id, "upload"));
  recorder->wait_idle();
  EXPECT_EQ(store.load(without_chunks.id)->status, SessionStatus::Ready)
      << "mixed by the finish step";
  EXPECT_EQ(engine.mixes, mixes_before + 1);

  const Session capital = stored_session(SessionStatus::Failed);
  EXPECT_EQ(recorder->resolve(capital.id, "Upload").error(), RecorderError::NotFound);
  EXPECT_EQ(store.load(capital.id)->status, SessionStatus::Failed);

  const Session corrupt = stored_session(SessionStatus::Failed);
  std::ofstream(sessions_dir() / corrupt.id / "session.json") << "{broken";
  EXPECT_EQ(recorder->resolve(corrupt.id, "discard").error(), RecorderError::NotFound);
  EXPECT_TRUE(fs::exists(sessions_dir() / corrupt.id));
  EXPECT_EQ(recorder->resolve("../etc", "discard").error(), RecorderError::NotFound);

  ASSERT_TRUE(recorder->resolve(capital.id, "discard"));
  EXPECT_FALSE(fs::exists(sessions_dir() / capital.id));
}

TEST_F(RecorderLifecycleTest, DiscardCases) {
  EXPECT_EQ(recorder->discard(std::nullopt).error(), RecorderError::NotRecording);
  EXPECT_TRUE(events.all().empty());

  const Session other = stored_session(SessionStatus::Failed);
  const auto started = start();
  ASSERT_TRUE(recorder->discard(other.id));
  EXPECT_FALSE(fs::exists(sessions_dir() / other.id));
  EXPECT_TRUE(state.current.has_value()) << "another session's discard leaves the recording alone";

  EXPECT_EQ(recorder->discard("not-a-uuid").error(), RecorderError::Storage);
  events.clear();
  ASSERT_TRUE(recorder->discard(new_uuid_v4()));
  EXPECT_EQ(names_without_ticks(), std::vector<std::string>{"recorder://state"});

  events.clear();
  const int stops_before = engine.stops;
  ASSERT_TRUE(recorder->discard(std::nullopt));
  EXPECT_EQ(engine.stops, stops_before + 1);
  EXPECT_FALSE(state.current.has_value());
  EXPECT_FALSE(fs::exists(sessions_dir() / started.session_id));
  recorder->wait_idle();
  EXPECT_EQ(engine.mixes, 0) << "a discarded recording is never mixed";
  EXPECT_EQ(events.payloads("recorder://state").size(), 1U);
}

TEST_F(RecorderLifecycleTest, MicrophonePermissionWordsAndSpeakers) {
  struct Case {
    std::int32_t value;
    const char* word;
  } cases[] = {{2, "granted"}, {1, "denied"}, {0, "undetermined"}, {9, "undetermined"}};
  for (const auto& c : cases) {
    engine.set_mic_permission(c.value);
    EXPECT_EQ(recorder->mic_permission_word(), c.word);
  }
  engine.speakers = 1;
  EXPECT_TRUE(recorder->output_is_speakers());
  engine.speakers = 0;
  EXPECT_FALSE(recorder->output_is_speakers());
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
