// A whole recording through the application's command table, the real audio module and the
// test-env PulseAudio daemon (default source "mic" carries a steady tone): start, record,
// stop, mix, and the stored session as the pages list it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "command_call.h"
#include "lib/commands.h"
#include "lib/recorder_service.h"
#include "platform/runtime/channel.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "recorder/session.h"
#include "recorder/session_store.h"
#include "tests/support/temp_dir.h"
#include "upload/upload_worker.h"

namespace tev_desktop_lib::recorder {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RecordingAudioTest : public ::testing::Test {
 protected:
  RecordingAudioTest() {
    // The application-data folder of this test alone.
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    auto [sender, receiver] = tev::runtime::unbounded_channel<std::string>();
    uploads.emplace(std::move(receiver));
    app.manage(std::make_shared<upload::Uploader>(std::move(sender)));
    app.manage(std::make_shared<RecorderState>());
    service = lib::manage_recorder_service(app);
    lib::register_commands(table);
  }

  ~RecordingAudioTest() override {
    if (service) service->recorder().wait_idle();
  }

  std::pair<bool, json> call(const std::string& command, json args = json::object()) {
    return testing_support::call_command(table, app, command, std::move(args));
  }

  std::vector<std::string> emitted_names() {
    std::vector<std::string> names;
    for (const auto& event : app.emitted()) names.push_back(event.event);
    return names;
  }

  tev::test::TempDir temp;
  std::optional<tev::runtime::UnboundedReceiver<std::string>> uploads;
  tev::runtime::Runtime runtime{2, 4};
  lib::CommandTable table{runtime};
  tev::webview::FakeAppHandle app;
  std::shared_ptr<RecorderService> service;
};

TEST_F(RecordingAudioTest, StartRecordStopGivesAReadySessionWithItsChunksListedForThePages) {
  ASSERT_TRUE(service);
  // The test daemon's default sink is marked as built in; its microphone needs no permission.
  EXPECT_EQ(call("recorder_output_is_speakers"), std::pair(true, json(true)));
  EXPECT_EQ(call("recorder_mic_permission"), std::pair(true, json("granted")));
  using Clock = std::chrono::steady_clock;
  const auto before_start = Clock::now();
  auto [started, state] = call("recorder_start", {{"options", {{"title", "Weekly sync"}}}});
  ASSERT_TRUE(started) << state.dump();
  EXPECT_EQ(state["state"], "recording");
  EXPECT_EQ(state["title"], "Weekly sync");
  EXPECT_EQ(state["startedBy"], "manual");
  const std::string id = state["sessionId"].get<std::string>();

  std::this_thread::sleep_for(35s);

  auto [stopped, session] = call("recorder_stop");
  const auto after_stop = Clock::now();
  ASSERT_TRUE(stopped) << session.dump();
  EXPECT_EQ(session["id"], id);
  EXPECT_EQ(session["status"], "stopped");
  EXPECT_GT(session["durationSeconds"].get<double>(), 33.0);
  // No more than the calls took from the start's to the stop's, however slowly they ran.
  EXPECT_LT(session["durationSeconds"].get<double>(),
            std::chrono::duration<double>(after_stop - before_start).count() + 0.1);

  // The finish step mixes on a thread of its own, then hands the id to the upload queue.
  std::optional<std::string> queued;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!queued && std::chrono::steady_clock::now() < deadline) {
    queued = uploads->try_receive();
    if (!queued) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(queued, id);

  const SessionStore store(temp.path() / "ai.tevlumen.desktop");
  const auto stored = store.load(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, SessionStatus::Ready);
  EXPECT_EQ(stored->title, "Weekly sync");
  ASSERT_EQ(stored->chunks, std::vector<std::string>{"chunk_000.m4a"});
  const auto directory = *store.session_dir_for(id);
  EXPECT_GT(std::filesystem::file_size(directory / "mixed" / "chunk_000.m4a"), 10'000U);
  EXPECT_TRUE(std::filesystem::exists(directory / "segments.jsonl"));

  auto [listed, sessions] = call("recorder_sessions");
  ASSERT_TRUE(listed);
  ASSERT_EQ(sessions.size(), 1U);
  // The pages get the record as it now stands: ready, with its one chunk, nothing uploaded yet;
  // the start time and length are those the stop answered with.
  const json expected = {
      {"id", id},
      {"status", "ready"},
      {"startedAt", session["startedAt"]},
      {"durationSeconds", session["durationSeconds"]},
      {"title", "Weekly sync"},
      {"folderId", nullptr},
      {"userNotes", nullptr},
      {"chunks", {"chunk_000.m4a"}},
      {"meetingId", nullptr},
      {"uploadedChunks", json::array()},
      {"lastError", nullptr},
      {"calendarEvent", nullptr},
      {"attachments", json::array()},
  };
  EXPECT_EQ(sessions[0], expected) << sessions[0].dump();
  EXPECT_TRUE(session["startedAt"].is_string() && !session["startedAt"].empty());

  const auto names = emitted_names();
  const auto first = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(first("recorder://draft"), first("recorder://state"));
  EXPECT_LT(first("recorder://state"), first("recorder://tick"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "recorder://state"), 2)
      << "one for the start, one for the stop";
  EXPECT_GT(std::count(names.begin(), names.end(), "recorder://tick"), 100);
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
