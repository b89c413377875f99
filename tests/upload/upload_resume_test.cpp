// An upload cut short, by the program's exit or by the service, and how the next attempt or the
// next start goes on from what it left.
#include <spdlog/sinks/ringbuffer_sink.h>

#include "lib/logging.h"
#include "tests/upload/upload_fixture.h"

namespace tev_desktop_lib::upload::test {
namespace {

class UploadResumeTest : public UploadServiceTest {
 protected:
  // The upload's requests of one path and method, as the service received them.
  std::size_t received(const std::string& path, const std::string& method) {
    return service_->requests(path, method).size();
  }

  // The messages of a session's "upload://failed" events that said whether it will be retried.
  std::vector<std::string> failed_messages(const std::string& session_id, bool retrying) {
    std::vector<std::string> messages;
    for (const auto& failed : events_of("upload://failed")) {
      if (failed.at("sessionId") == session_id && failed.at("retrying").get<bool>() == retrying) {
        messages.push_back(failed.at("message"));
      }
    }
    return messages;
  }
};

TEST_F(UploadResumeTest, ExitDuringTheSixthAttemptIsNoAttemptAndTheNextStartUploads) {
  Session session = make_session(2);
  const std::vector<std::string> files{chunk_file(session, 0), chunk_file(session, 1)};
  // Storage is busy for five attempts; the sixth one's upload is still running at the exit.
  fake_control("/__fake-meetings/storage-fault", {{"status", 503}, {"times", 5}});
  before_next_attempt_ = [this] {
    if (worker_pauses_.size() == 5) fake_control("/__fake-meetings/storage-hold", {{"hold", true}});
  };
  uploader_->enqueue(session.id);
  ASSERT_TRUE(wait_until(
      [this] { return fake_get("/__fake-meetings/storage-requests").at("requests").size() == 6; }));
  exit_program();

  auto left = store_->load(session.id);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->status, SessionStatus::Uploading);
  EXPECT_FALSE(left->last_error.has_value());
  ASSERT_TRUE(left->meeting_id.has_value());
  EXPECT_EQ(failed_messages(session.id, true).size(), 5u);
  EXPECT_TRUE(failed_messages(session.id, false).empty());
  fake_control("/__fake-meetings/storage-hold", {{"hold", false}});

  const auto next = start_again();
  const json end = wait_for_end(session.id, next->app);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  EXPECT_EQ(end.at("meetingId"), *left->meeting_id);
  expect_chunks_stored(*left->meeting_id, files);
  EXPECT_TRUE(fake_meeting(*left->meeting_id).at("completed").get<bool>());
  EXPECT_EQ(received("/meetings", "POST"), 1u);
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
}

// A filing cut short by the exit is no attempt of the recording's: it is continued at the next
// start, also when the exit comes during the last attempt, after filings the service was too busy
// for.
class FilingCutShortAtExitTest : public UploadResumeTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(FilingCutShortAtExitTest, IsDoneAtTheNextStartBeforeTheSessionGoes) {
  const int busy_filings = GetParam();
  Session session = make_session(1);
  session.folder_id = "folder-9";
  ASSERT_TRUE(store_->save(session));
  // The busy filings each end an attempt; the next one gets no answer before the exit; at the
  // next start the filing is answered a moment late.
  if (busy_filings > 0) {
    service_->control(
        "fault",
        {{"path", "/meetings/*"}, {"method", "PUT"}, {"status", 503}, {"times", busy_filings}});
  }
  service_->control("fault", {{"path", "/meetings/*"}, {"method", "PUT"}, {"delay_ms", 60000}});
  uploader_->enqueue(session.id);
  std::string meeting_path;
  ASSERT_TRUE(wait_until([&] {
    const auto stored = store_->load(session.id);
    if (!stored || !stored->meeting_id) return false;
    meeting_path = "/meetings/" + *stored->meeting_id;
    return received(meeting_path, "PUT") == static_cast<std::size_t>(busy_filings) + 1;
  }));
  exit_program();

  auto left = store_->load(session.id);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->status, SessionStatus::Uploading);
  EXPECT_FALSE(left->last_error.has_value());
  EXPECT_EQ("/meetings/" + left->meeting_id.value_or(""), meeting_path);
  EXPECT_TRUE(events_of("upload://done").empty());
  EXPECT_EQ(failed_messages(session.id, true).size(), static_cast<std::size_t>(busy_filings));
  EXPECT_TRUE(failed_messages(session.id, false).empty());

  service_->control("fault", {{"path", "/meetings/*"}, {"method", "PUT"}, {"delay_ms", 500}});
  const auto next = start_again();
  const auto filings = static_cast<std::size_t>(busy_filings) + 2;
  ASSERT_TRUE(wait_until([&] { return received(meeting_path, "PUT") == filings; }));
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
  const json end = wait_for_end(session.id, next->app);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  EXPECT_EQ(fake_meeting(*left->meeting_id).at("folder_id"), "folder-9");
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
}

INSTANTIATE_TEST_SUITE_P(Attempts, FilingCutShortAtExitTest, ::testing::Values(0, 5),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("FirstAttempt")
                                                  : std::string("LastAttempt");
                         });

// A filing that may still go through ends the attempt while a later one follows; one the service
// refuses, or one still failing on the last attempt, is given up with a warning and the upload
// succeeds: the meeting, its audio and attachments are complete.
TEST_F(UploadResumeTest, FilingIsRetriedWhileAnAttemptIsLeftAndNeverFailsTheUpload) {
  struct Case {
    const char* name;
    const char* fault;  // of the filings, as JSON
    std::vector<long> pauses;
    std::vector<std::string> retried;
    json folder;          // where the meeting ends up
    const char* warning;  // logged when the filing is given up
  } cases[] = {
      {"busy service", R"({"status":503})", {5}, {"Tev answered 503"}, "folder-9", nullptr},
      {"no answer", R"({"reset":true})", {5}, {"Could not reach Tev"}, "folder-9", nullptr},
      {"folder gone",
       R"({"status":404,"body":{"error":{"message":"Folder not found"}}})",
       {},
       {},
       nullptr,
       R"(could not file a recording in its folder: Fatal("Folder not found"))"},
      {"busy on every attempt",
       R"({"status":503,"times":6})",
       {5, 20, 60, 300, 900},
       std::vector<std::string>(5, "Tev answered 503"),
       nullptr,
       R"(could not file a recording in its folder: Retry("Tev answered 503"))"},
  };
  const auto logger = lib::logger("tev_desktop_lib::upload");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker_pauses_.clear();
    const auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    logger->sinks().push_back(lines);
    Session session = make_session(1, {"a.txt"});
    session.folder_id = "folder-9";
    ASSERT_TRUE(store_->save(session));
    json fault = json::parse(c.fault);
    fault["path"] = "/meetings/*";
    fault["method"] = "PUT";
    service_->control("fault", fault);
    uploader_->enqueue(session.id);
    const json end = wait_for_end(session.id);
    logger->sinks().pop_back();
    ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
    EXPECT_EQ(worker_pauses_, c.pauses);
    EXPECT_EQ(failed_messages(session.id, true), c.retried);
    EXPECT_TRUE(failed_messages(session.id, false).empty());
    const json made = fake_meeting(end.at("meetingId"));
    EXPECT_EQ(made.at("folder_id"), c.folder);
    EXPECT_TRUE(made.at("completed").get<bool>());
    ASSERT_EQ(made.at("attachments").size(), 1u);
    EXPECT_TRUE(made.at("attachments")[0].at("stored").get<bool>());
    std::vector<std::string> filing_warnings;
    for (const auto& line : lines->last_raw()) {
      const std::string text(line.payload.begin(), line.payload.end());
      if (line.level == spdlog::level::warn && text.starts_with("could not file")) {
        filing_warnings.push_back(text);
      }
    }
    EXPECT_EQ(filing_warnings,
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

// A create that reached the service as the program ends: its answer is still taken and recorded,
// so the next start goes on with that meeting or attachment instead of making a second one.
struct CreateCase {
  const char* name;
  const char* path;
};
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

class QuitDuringCreateTest : public UploadResumeTest,
                             public ::testing::WithParamInterface<CreateCase> {};

TEST_P(QuitDuringCreateTest, LeavesOneOnTheServiceAfterTheNextStart) {
  Session session = make_session(1, {"a.txt"});
  // Answered well within the exit's wait, and later than a cancelled transfer gives up.
  service_->control("fault", {{"path", GetParam().path}, {"method", "POST"}, {"delay_ms", 1400}});
  uploader_->enqueue(session.id);
  const bool meeting = std::string_view(GetParam().path) == "/meetings";
  std::string meeting_id;
  ASSERT_TRUE(wait_until([&] {
    if (meeting) return received("/meetings", "POST") == 1;
    const auto stored = store_->load(session.id);
    if (!stored || !stored->meeting_id) return false;
    meeting_id = *stored->meeting_id;
    return received("/meetings/" + meeting_id + "/attachments", "POST") == 1;
  }));
  exit_program();
  EXPECT_TRUE(events_of("upload://failed").empty());
  // The service makes the attachment whatever became of the answer; the next start finds it made.
  if (!meeting) {
    ASSERT_TRUE(wait_until([&] { return fake_meeting(meeting_id).at("attachments").size() == 1; }));
  }

  const auto next = start_again();
  const json end = wait_for_end(session.id, next->app);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  EXPECT_EQ(received("/meetings", "POST"), 1u);
  const json made = fake_meeting(end.at("meetingId"));
  EXPECT_TRUE(made.at("completed").get<bool>());
  ASSERT_EQ(made.at("attachments").size(), 1u);
  EXPECT_TRUE(made.at("attachments")[0].at("stored").get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Creates, QuitDuringCreateTest,
                         ::testing::Values(CreateCase{"Meeting", "/meetings"},
                                           CreateCase{"Attachment", "/meetings/*/attachments"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tev_desktop_lib::upload::test
