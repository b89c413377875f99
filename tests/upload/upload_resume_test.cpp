// An upload cut short, by the program's exit or by the service, and how the next attempt or the
// next start goes on from what it left.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <future>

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

// A create whose token is still on its way as the exit begins is never sent, whatever the refresh
// then does: first sent or sent again after a 401, of a meeting (also the one sent again without
// its calendar event) or of an attachment. Nothing is made on the service that the record does not
// know of; the record keeps what was made before, and the next start goes on from it with one
// meeting. Without an exit the same create goes out once the refresh answers.
TEST_F(UploadResumeTest, NoCreateLeavesOnceTheExitBeganWhateverTheRefreshDoes) {
  struct Situation {
    const char* name;
    bool attachment;  // else the meeting's create
    bool after_401;   // else the create's first token is being refreshed
    bool calendar;    // the create without its calendar event, after the one with it is refused
  } situations[] = {
      {"meeting, first token", false, false, false},
      {"meeting, after a 401", false, true, false},
      {"meeting without its calendar event, after a 401", false, true, true},
      {"attachment, first token", true, false, false},
      {"attachment, after a 401", true, true, false},
  };
  enum class Refresh { Answers, Fails, AnswersWithoutExit, NeverAnswers };
  // Never answered last: a refresh the service still holds is never let go.
  const std::pair<Refresh, const char*> refreshes[] = {
      {Refresh::Answers, "refresh answers"},
      {Refresh::Fails, "refresh fails"},
      {Refresh::AnswersWithoutExit, "refresh answers, no exit"},
      {Refresh::NeverAnswers, "refresh never answers"},
  };
  const std::string refresh_path = "/auth/refresh-tokens";
  auto meetings_made = [this] {
    std::size_t made = 0;
    for (const auto& request : service_->requests("/meetings", "POST")) {
      if (request.value("status", 0) == 201) ++made;
    }
    return made;
  };
  for (const auto& [refresh, refresh_name] : refreshes) {
    for (const auto& c : situations) {
      SCOPED_TRACE(std::string(c.name) + ", " + refresh_name);
      const std::size_t made_before = meetings_made();
      // A program with nothing queued and a token in hand.
      const auto program = start_again();
      auto account = program->app.state<auth::AuthState>();
      ASSERT_TRUE(account);
      ASSERT_TRUE(program->runtime.block_on(account->valid_access_token()).value_or(std::nullopt));
      auto short_lived_token = [&] {
        const auto pair =
            service_->control("tokens", {{"email", "person@example.com"}, {"expires_in", 30}});
        ASSERT_TRUE(account->store_tokens(
            {pair.at("access").get<std::string>(), pair.at("refresh").get<std::string>()}));
      };
      Session session = make_session(1, {"a.txt"});
      if (c.calendar) {
        session.calendar_event = json{{"id", "event-7"}};
        ASSERT_TRUE(store_->save(session));
      }

      const std::string create_path = c.attachment ? "/meetings/*/attachments" : "/meetings";
      if (c.calendar) {
        service_->control("fault",
                          {{"path", create_path},
                           {"method", "POST"},
                           {"status", 400},
                           {"body", {{"error", {{"message", "calendar_event is not accepted"}}}}}});
      }
      if (c.after_401) {
        service_->control("fault", {{"path", create_path}, {"method", "POST"}, {"status", 401}});
      } else if (!c.attachment) {
        short_lived_token();
      } else {
        // The token runs out while the audio is completed, before the attachment's create.
        service_->control(
            "fault", {{"path", "/meetings/*/upload-status"}, {"method", "PUT"}, {"hold", true}});
      }
      json refresh_fault = {{"path", refresh_path}, {"method", "POST"}, {"hold", true}};
      if (refresh == Refresh::Fails) refresh_fault["status"] = 500;
      service_->control("fault", refresh_fault);

      const std::size_t refreshes_before = received(refresh_path, "POST");
      program->uploader->enqueue(session.id);
      if (c.attachment && !c.after_401) {
        ASSERT_TRUE(wait_until([&] {
          const auto stored = store_->load(session.id);
          return stored && stored->meeting_id &&
                 received("/meetings/" + *stored->meeting_id + "/upload-status", "PUT") == 1;
        }));
        short_lived_token();
        service_->control("fault/release", {{"path", "/meetings/*/upload-status"}});
      }
      ASSERT_TRUE(wait_until([&] { return received(refresh_path, "POST") > refreshes_before; }));
      std::string created_path = "/meetings";
      const auto waiting = store_->load(session.id);
      ASSERT_TRUE(waiting);
      if (c.attachment) {
        ASSERT_TRUE(waiting->meeting_id);
        created_path = "/meetings/" + *waiting->meeting_id + "/attachments";
      }
      const std::size_t creates_sent = received(created_path, "POST");

      if (refresh == Refresh::AnswersWithoutExit) {
        service_->control("fault/release", {{"path", refresh_path}});
        const json end = wait_for_end(session.id, program->app);
        ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
        EXPECT_EQ(received(created_path, "POST"), creates_sent + 1);
        EXPECT_EQ(meetings_made(), made_before + 1);
        continue;
      }
      program->runtime.request_stop();
      auto exited = std::async(std::launch::async, [&] {
        lib::on_run_event(program->app, {tev::webview::RunEventKind::Exit, false});
      });
      if (refresh != Refresh::NeverAnswers) {
        service_->control("fault/release", {{"path", refresh_path}});
      }
      exited.get();
      EXPECT_TRUE(wait_until([&] { return program->worker_ended.load(); }));
      EXPECT_EQ(received(created_path, "POST"), creates_sent) << "a create left during the exit";
      EXPECT_EQ(meetings_made(), made_before + (c.attachment ? 1 : 0));
      for (const auto& event : program->app.emitted()) {
        EXPECT_NE(event.event, "upload://failed") << event.payload.dump();
      }
      const auto left = store_->load(session.id);
      ASSERT_TRUE(left);
      EXPECT_EQ(left->status, SessionStatus::Uploading);
      EXPECT_FALSE(left->last_error);
      EXPECT_EQ(left->meeting_id, waiting->meeting_id);
      EXPECT_EQ(left->uploaded_chunks, waiting->uploaded_chunks);
      ASSERT_EQ(left->attachments.size(), 1u);
      EXPECT_FALSE(left->attachments[0].remote_id);
      EXPECT_FALSE(left->attachments[0].uploaded);

      const auto next = start_again();
      const json end = wait_for_end(session.id, next->app);
      ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
      if (waiting->meeting_id) {
        EXPECT_EQ(end.at("meetingId"), *waiting->meeting_id);
      }
      EXPECT_EQ(meetings_made(), made_before + 1) << "one meeting for the recording";
      const json made = fake_meeting(end.at("meetingId"));
      EXPECT_TRUE(made.at("completed").get<bool>());
      ASSERT_EQ(made.at("attachments").size(), 1u);
      EXPECT_TRUE(made.at("attachments")[0].at("stored").get<bool>());
    }
  }
}

// An attachment made by an earlier attempt whose confirmation is refused is dropped on the service
// and made anew. A drop that never left because the program is ending keeps the attachment's remote
// id: the next start confirms that one, instead of leaving it behind and making a second.
TEST_F(UploadResumeTest, DropNotSentAtExitKeepsTheAttachmentForTheNextStart) {
  Session session = make_session(1, {"a.txt"});
  const std::string confirm = "/meetings/*/attachments/*/complete";
  const std::string refresh = "/auth/refresh-tokens";
  // The first attempt's confirmation is refused; so is the next one's, whose drop is then answered
  // 401 and waits for a refresh.
  service_->control("fault", {{"path", confirm}, {"method", "POST"}, {"status", 404}});
  before_next_attempt_ = [&] {
    service_->control("fault", {{"path", confirm}, {"method", "POST"}, {"status", 404}});
    service_->control(
        "fault", {{"path", "/meetings/*/attachments/*"}, {"method", "DELETE"}, {"status", 401}});
    service_->control("fault", {{"path", refresh}, {"method", "POST"}, {"hold", true}});
  };
  const std::size_t refreshes_before = received(refresh, "POST");
  uploader_->enqueue(session.id);
  ASSERT_TRUE(wait_until([&] { return received(refresh, "POST") > refreshes_before; }));
  runtime_.request_stop();
  auto exited = std::async(std::launch::async, [this] {
    lib::on_run_event(app_, {tev::webview::RunEventKind::Exit, false});
  });
  service_->control("fault/release", {{"path", refresh}});
  exited.get();
  ASSERT_TRUE(wait_until([this] { return worker_ended_.load(); }));

  const auto left = store_->load(session.id);
  ASSERT_TRUE(left && left->meeting_id);
  ASSERT_EQ(left->attachments.size(), 1u);
  ASSERT_TRUE(left->attachments[0].remote_id);
  EXPECT_FALSE(left->attachments[0].uploaded);
  const std::string attachments = "/meetings/" + *left->meeting_id + "/attachments";
  EXPECT_EQ(received(attachments + "/" + *left->attachments[0].remote_id, "DELETE"), 1u);
  EXPECT_EQ(received(attachments, "POST"), 1u);

  const auto next = start_again();
  const json end = wait_for_end(session.id, next->app);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  EXPECT_EQ(received(attachments, "POST"), 1u);
  const json made = fake_meeting(*left->meeting_id);
  ASSERT_EQ(made.at("attachments").size(), 1u);
  EXPECT_TRUE(made.at("attachments")[0].at("stored").get<bool>());
}

}  // namespace
}  // namespace tev_desktop_lib::upload::test
