// The upload worker against the fake web service and its storage, with the real keyring and a
// fake clock for the pauses between attempts.
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "note/attachments.h"
#include "recorder/app_ports.h"
#include "recorder/audio_engine.h"
#include "recorder/recorder.h"
#include "recorder/session_id.h"
#include "tests/mixer/session_fixture.h"
#include "tests/upload/upload_fixture.h"

namespace tev_desktop_lib::upload::test {
namespace {

TEST_F(UploadServiceTest, WholeUploadReachesTheServiceAndRemovesTheDirectory) {
  Session session = make_session(3, {"a.txt", "b.txt"});
  session.title = "  Weekly sync  ";
  session.user_notes = "  remember the budget";
  session.folder_id = "folder-7";
  session.calendar_event = json{{"title", "Sync"}, {"id", "evt-1"}};
  ASSERT_TRUE(store_->save(session));
  std::vector<std::string> files;
  for (std::size_t i = 0; i < 3; ++i) files.push_back(chunk_file(session, i));

  uploader_->enqueue(session.id);
  const json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  const std::string meeting_id = end.at("meetingId");

  expect_chunks_stored(meeting_id, files);
  const json meeting = fake_meeting(meeting_id);
  EXPECT_TRUE(meeting.at("completed").get<bool>());
  EXPECT_EQ(meeting.at("folder_id"), "folder-7");
  EXPECT_EQ(meeting.at("body"), json({{"calendar_event", {{"id", "evt-1"}, {"title", "Sync"}}},
                                      {"meeting_length", 60},
                                      {"number_of_chunks", 3},
                                      {"recorded_at", "2026-05-01T09:00:00Z"},
                                      {"source", "desktop"},
                                      {"title", "Weekly sync"},
                                      {"user_notes", "  remember the budget"}}));
  ASSERT_EQ(meeting.at("attachments").size(), 2u);
  for (const auto& attachment : meeting.at("attachments")) {
    EXPECT_TRUE(attachment.at("completed").get<bool>());
    EXPECT_TRUE(attachment.at("stored").get<bool>());
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
  const auto progress = events_of("upload://progress");
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress.front(), json({{"sessionId", session.id}, {"total", 3}, {"uploaded", 0}}));
  EXPECT_EQ(progress.back(), json({{"sessionId", session.id}, {"total", 3}, {"uploaded", 3}}));
  for (const auto& event : app_.emitted()) {
    if (event.event != "upload://progress") continue;
    EXPECT_EQ(event.payload_text,
              R"({"sessionId":")" + session.id + R"(","uploaded":0,"total":3})");
    break;
  }
  EXPECT_TRUE(events_of("upload://failed").empty());
  EXPECT_TRUE(worker_pauses_.empty());

  // The meeting is the signed-in person's: they read it back, someone else is told it is absent.
  const auto read_as = [&](const std::string& email) {
    const json pair = service_->control("tokens", {{"email", email}});
    tev::http::Request request;
    request.url = service_->address() + "/v1/meetings/" + meeting_id;
    request.headers = {{"Authorization", "Bearer " + pair.at("access").get<std::string>()}};
    return service_->fetch(request);
  };
  const auto own = read_as("person@example.com");
  ASSERT_EQ(own.status, 200);
  EXPECT_EQ(json::parse(own.body).at("title"), "Weekly sync");
  EXPECT_EQ(read_as("someone.else@example.com").status, 404);
}

TEST_F(UploadServiceTest, ChunkStoredWhoseAnswerWasLostCountsAsStored) {
  // The first chunk reaches storage but the connection drops before its answer: the next attempt
  // asks for a new address, storage answers 409 for a key it holds, and that is success.
  Session session = make_session(2);
  const std::vector<std::string> files{chunk_file(session, 0), chunk_file(session, 1)};
  fake_control("/__fake-meetings/storage-fault", {{"reset", true}, {"store", true}});
  uploader_->enqueue(session.id);
  const json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  const std::string meeting_id = end.at("meetingId");
  std::vector<std::string> messages;
  for (const auto& failed : events_of("upload://failed")) messages.push_back(failed.at("message"));
  EXPECT_EQ(messages, std::vector<std::string>{"Could not reach storage"});
  EXPECT_EQ(worker_pauses_, std::vector<long>{5});
  expect_chunks_stored(meeting_id, files);
  // The first upload's answer was lost (no status); the second met the stored object.
  const json storage = fake_get("/__fake-meetings/storage-requests");
  std::vector<json> first_chunk;
  for (const auto& put : storage.at("requests")) {
    if (put.at("key") == meeting_id + "-chunk-0") first_chunk.push_back(put.at("status"));
  }
  EXPECT_EQ(first_chunk, (std::vector<json>{nullptr, 409}));
  const auto repairs =
      service_->requests("/meetings/" + meeting_id + "/re-request-upload-urls", "POST");
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].at("body"), json({{"chunk_indices", {0, 1}}}));
  EXPECT_TRUE(fake_meeting(meeting_id).at("completed").get<bool>());
}

TEST_F(UploadServiceTest, ExpiredAddressesAreRefusedAndTheNextAttemptAsksForNewOnes) {
  Session session = make_session(2);
  const std::vector<std::string> files{chunk_file(session, 0), chunk_file(session, 1)};
  // The addresses of the creation expire before they are used; the next ones last an hour.
  fake_control("/__fake-meetings/storage-lifetime", {{"seconds", 0}});
  before_next_attempt_ = [this] {
    fake_control("/__fake-meetings/storage-lifetime", {{"seconds", 3600}});
  };
  uploader_->enqueue(session.id);
  const json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  std::vector<std::string> messages;
  for (const auto& failed : events_of("upload://failed")) messages.push_back(failed.at("message"));
  EXPECT_EQ(messages, std::vector<std::string>{"Storage refused the file (403 Forbidden)"});
  const std::string meeting_id = end.at("meetingId");
  expect_chunks_stored(meeting_id, files);
  EXPECT_EQ(service_->requests("/meetings", "POST").size(), 1u);
}

// The upload queue as the recorder's finish step sees it, keeping a copy of the mixed files at
// the moment a session is handed over (the worker deletes them once uploaded).
class KeepingUploadQueue final : public recorder::UploadQueue {
 public:
  KeepingUploadQueue(std::unique_ptr<recorder::UploadQueue> queue, std::filesystem::path sessions)
      : queue_(std::move(queue)), sessions_(std::move(sessions)) {}

  void enqueue(std::string session_id) override {
    for (const auto& entry :
         std::filesystem::directory_iterator(sessions_ / session_id / "mixed")) {
      std::ifstream in(entry.path(), std::ios::binary);
      kept[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    queue_->enqueue(std::move(session_id));
  }

  std::map<std::string, std::string> kept;

 private:
  std::unique_ptr<recorder::UploadQueue> queue_;
  std::filesystem::path sessions_;
};

TEST_F(UploadServiceTest, RecordingMixedFromRealAudioIsUploadedWhole) {
  // A stopped recording of speech on the microphone and music on the system track, as the audio
  // module leaves it: 30-second AAC segments and their manifest.
  auto media = tev::media::createFfmpegMedia();
  tev::mixer_test::TempDir work;
  Session session;
  session.id = recorder::new_uuid_v4();
  session.status = SessionStatus::Stopped;
  session.started_at = "2026-05-01T09:00:00Z";
  session.duration_seconds = 40;
  session.folder_id = "folder-3";
  const auto dir = store_->create_session_dir(session.id);
  ASSERT_TRUE(dir);
  tev::mixer_test::addTrack(*media, *dir, "mic", 0,
                            tev::mixer_test::speech(*media, work.path(), 40));
  tev::mixer_test::addTrack(*media, *dir, "system", 0,
                            tev::mixer_test::soxTone(*media, work.path(), 40, -20));
  std::filesystem::create_directories(*dir / "attachments");
  std::ofstream(*dir / "attachments" / "agenda.txt", std::ios::binary) << "1. numbers\n2. launch";
  recorder::LocalAttachment agenda;
  agenda.id = recorder::new_uuid_v4();
  agenda.name = "agenda.txt";
  agenda.file = "agenda.txt";
  agenda.size_bytes = 20;
  agenda.content_type = "text/plain";
  session.attachments.push_back(agenda);
  ASSERT_TRUE(store_->save(session));

  // The recorder's finish step mixes it and hands it to the managed Uploader.
  auto engine = recorder::make_native_audio_engine();
  recorder::RecorderState recorder_state;
  auto events = recorder::make_app_event_sink(app_);
  auto dock = recorder::make_window_dock(app_);
  auto notifier = recorder::make_function_notifier({});
  auto meeting = recorder::make_function_meeting_link({});
  KeepingUploadQueue uploads(recorder::make_app_upload_queue(app_), data_dir_ / "sessions");
  recorder::SystemClock clock;
  auto session_end = recorder::make_app_session_end_hold(app_);
  recorder::Recorder recorder({*engine, *store_, recorder_state, *events, *dock, *notifier,
                               *meeting, uploads, clock, *session_end});
  recorder.finish_recording(session.id);
  ASSERT_EQ(uploads.kept.size(), 1u);
  const std::string chunk = uploads.kept.begin()->second;

  const json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  const std::string meeting_id = end.at("meetingId");
  EXPECT_EQ(stored_object(meeting_id + "-chunk-0"), chunk);

  // What reached storage is the whole mix: 40 seconds of audio.
  const auto uploaded = work.path() / "uploaded.m4a";
  std::ofstream(uploaded, std::ios::binary) << stored_object(meeting_id + "-chunk-0");
  EXPECT_NEAR(tev::test::probe_duration(uploaded), 40.0, 0.1);

  const json meeting_record = fake_meeting(meeting_id);
  EXPECT_TRUE(meeting_record.at("completed").get<bool>());
  EXPECT_EQ(meeting_record.at("folder_id"), "folder-3");
  EXPECT_EQ(meeting_record.at("body").at("number_of_chunks"), 1);
  ASSERT_EQ(meeting_record.at("attachments").size(), 1u);
  EXPECT_TRUE(meeting_record.at("attachments")[0].at("completed").get<bool>());
  EXPECT_TRUE(meeting_record.at("attachments")[0].at("stored").get<bool>());
  EXPECT_FALSE(std::filesystem::exists(*dir));
  const auto progress = events_of("upload://progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), json({{"sessionId", session.id}, {"total", 1}, {"uploaded", 1}}));
}

TEST_F(UploadServiceTest, FaultsAreRetriedOnTheScheduleAndNothingIsLost) {
  Session session = make_session(3, {"a.txt"});
  std::vector<std::string> files;
  for (std::size_t i = 0; i < 3; ++i) files.push_back(chunk_file(session, i));
  // Attempt 1: 429 at creation. 2: dropped connection at creation. 3: storage 503 after the
  // meeting exists. 4: storage connection dropped. 5: 502 at completion. 6: chunk_missing once,
  // repaired within the attempt.
  service_->control("fault", {{"path", "/meetings"},
                              {"method", "POST"},
                              {"status", 429},
                              {"body", {{"error", {{"message", "Slow down"}}}}}});
  service_->control("fault", {{"path", "/meetings"}, {"method", "POST"}, {"reset", true}});
  fake_control("/__fake-meetings/next-create", {{"lose_chunk", 1}});
  before_next_attempt_ = [this, &session] {
    const std::size_t attempt = worker_pauses_.size();
    if (attempt == 2) fake_control("/__fake-meetings/storage-fault", {{"status", 503}});
    if (attempt == 3) fake_control("/__fake-meetings/storage-fault", {{"reset", true}});
    if (attempt == 4) {
      auto loaded = store_->load(session.id);
      ASSERT_TRUE(loaded && loaded->meeting_id);
      service_->control("fault", {{"path", "/meetings/" + *loaded->meeting_id + "/upload-status"},
                                  {"status", 502}});
    }
  };
  uploader_->enqueue(session.id);
  const json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  EXPECT_EQ(worker_pauses_, (std::vector<long>{5, 20, 60, 300, 900}));
  std::vector<std::string> messages;
  for (const auto& failed : events_of("upload://failed")) {
    EXPECT_TRUE(failed.at("retrying").get<bool>());
    messages.push_back(failed.at("message"));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Slow down", "Could not reach Tev",
                                                "Storage answered 503 Service Unavailable",
                                                "Could not reach storage", "Tev answered 502"}));
  const std::string meeting_id = end.at("meetingId");
  expect_chunks_stored(meeting_id, files);
  EXPECT_TRUE(fake_meeting(meeting_id).at("completed").get<bool>());
  EXPECT_EQ(service_->requests("/meetings", "POST").size(), 3u);  // one meeting was created
  const auto repairs =
      service_->requests("/meetings/" + meeting_id + "/re-request-upload-urls", "POST");
  ASSERT_FALSE(repairs.empty());
  EXPECT_EQ(repairs.back().at("body"), json({{"chunk_indices", {1}}}));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
}

TEST_F(UploadServiceTest, RefusalEndsFailedAndSixthRetryIsFinal) {
  Session refused = make_session(1);
  service_->control("fault", {{"path", "/meetings"},
                              {"method", "POST"},
                              {"status", 400},
                              {"body", {{"error", {{"message", "Recording too long"}}}}}});
  uploader_->enqueue(refused.id);
  json end = wait_for_end(refused.id);
  EXPECT_EQ(end, json({{"event", "upload://failed"},
                       {"message", "Recording too long"},
                       {"retrying", false},
                       {"sessionId", refused.id}}));
  auto stored = store_->load(refused.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, SessionStatus::Failed);
  EXPECT_EQ(stored->last_error, "Recording too long");
  EXPECT_TRUE(worker_pauses_.empty());

  Session busy = make_session(1);
  service_->control("fault",
                    {{"path", "/meetings"}, {"method", "POST"}, {"status", 503}, {"times", 6}});
  uploader_->enqueue(busy.id);
  end = wait_for_end(busy.id);
  EXPECT_EQ(end.at("message"), "Tev answered 503");
  EXPECT_EQ(worker_pauses_, (std::vector<long>{5, 20, 60, 300, 900}));
  EXPECT_EQ(store_->load(busy.id)->status, SessionStatus::Failed);
}

TEST_F(UploadServiceTest, GoneMeetingIsForgottenAndTheChunksKept) {
  Session session = make_session(2);
  fake_control("/__fake-meetings/storage-fault", {{"status", 500}});
  before_next_attempt_ = [this, &session] {
    auto loaded = store_->load(session.id);
    ASSERT_TRUE(loaded && loaded->meeting_id);
    service_->control("fault",
                      {{"path", "/meetings/" + *loaded->meeting_id + "/re-request-upload-urls"},
                       {"status", 404}});
  };
  uploader_->enqueue(session.id);
  const json end = wait_for_end(session.id);
  EXPECT_EQ(end.at("message"),
            "The note made for this recording is gone from Tev. Uploading it again makes a new "
            "note.");
  auto stored = store_->load(session.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, SessionStatus::Failed);
  EXPECT_FALSE(stored->meeting_id.has_value());
  EXPECT_TRUE(stored->uploaded_chunks.empty());
  EXPECT_TRUE(
      std::filesystem::exists(data_dir_ / "sessions" / session.id / "mixed" / session.chunks[1]));
}

// The first meeting had the attachments when it went; the person uploads the recording again:
// the new meeting gets every attachment, and the local files stay until it has them.
TEST_F(UploadServiceTest, MeetingMadeAgainAfterOneIsGoneGetsEveryAttachment) {
  Session session = make_session(2, {"a.txt", "b.txt"});
  session.folder_id = "folder-2";
  ASSERT_TRUE(store_->save(session));
  const auto attachments_dir = data_dir_ / "sessions" / session.id / "attachments";
  // Attempt 1 stores the audio and both attachments, then the filing meets a busy service;
  // before attempt 2 the meeting is deleted on the service.
  service_->control("fault", {{"path", "/meetings/*"}, {"method", "PUT"}, {"status", 503}});
  std::string first_meeting;
  before_next_attempt_ = [&] {
    auto loaded = store_->load(session.id);
    ASSERT_TRUE(loaded && loaded->meeting_id);
    first_meeting = *loaded->meeting_id;
    service_->control("fault",
                      {{"path", "/meetings/" + first_meeting + "/upload-status"}, {"status", 404}});
  };
  uploader_->enqueue(session.id);
  json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("message", ""),
            "The note made for this recording is gone from Tev. Uploading it again makes a new "
            "note.");
  ASSERT_EQ(fake_meeting(first_meeting).at("attachments").size(), 2u);
  auto stored = store_->load(session.id);
  ASSERT_TRUE(stored);
  for (const auto& attached : stored->attachments) {
    EXPECT_FALSE(attached.uploaded) << attached.file;
    EXPECT_FALSE(attached.remote_id) << attached.file;
  }

  // Uploaded again; the new meeting's first attachment create meets a busy service, and in the
  // pause after it the local files are all still there.
  service_->control("fault",
                    {{"path", "/meetings/*/attachments"}, {"method", "POST"}, {"status", 503}});
  bool files_kept_in_pause = false;
  before_next_attempt_ = [&] {
    files_kept_in_pause = std::filesystem::exists(attachments_dir / "a.txt") &&
                          std::filesystem::exists(attachments_dir / "b.txt");
  };
  ASSERT_TRUE(store_->update(session.id, [](Session& s) {
    s.status = SessionStatus::Ready;
    return recorder::Change::Save;
  }));
  uploader_->enqueue(session.id);
  ASSERT_TRUE(wait_until([&] { return !events_of("upload://done").empty(); }));
  const std::string meeting_id = events_of("upload://done").front().at("meetingId");
  ASSERT_NE(meeting_id, first_meeting);
  EXPECT_TRUE(files_kept_in_pause);
  EXPECT_EQ(worker_pauses_, (std::vector<long>{5, 5}));

  const auto creates = service_->requests("/meetings", "POST");
  ASSERT_EQ(creates.size(), 2u);
  // One refused create, then one for each attachment.
  EXPECT_EQ(service_->requests("/meetings/" + meeting_id + "/attachments", "POST").size(), 3u);
  const json meeting = fake_meeting(meeting_id);
  EXPECT_TRUE(meeting.at("completed").get<bool>());
  EXPECT_EQ(meeting.at("folder_id"), "folder-2");
  std::set<std::string> names;
  for (const auto& attachment : meeting.at("attachments")) {
    EXPECT_TRUE(attachment.at("completed").get<bool>());
    EXPECT_EQ(stored_object(meeting_id + "-attachment-" + attachment.at("id").get<std::string>()),
              "attached " + attachment.at("file_name").get<std::string>().substr(6));
    names.insert(attachment.at("file_name"));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Notes a.txt", "Notes b.txt"}));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
}

TEST_F(UploadServiceTest, NamesFromTheRecordStayInsideTheSessionFolder) {
  Session session = make_session(1);
  std::ofstream(data_dir_ / "sessions" / "secret.m4a") << "not part of the recording";
  session.chunks = {"../secret.m4a"};
  ASSERT_TRUE(store_->save(session));
  uploader_->enqueue(session.id);
  const json end = wait_for_end(session.id);
  EXPECT_EQ(end.at("message"), "The recording's files could not be read (invalid input parameter)");
}

TEST_F(UploadServiceTest, SessionsInOtherStatesAndMissingOnesWriteNothing) {
  Session stopped = make_session(1);
  stopped.status = SessionStatus::Stopped;
  ASSERT_TRUE(store_->save(stopped));
  const std::string missing = new_session_id();
  uploader_->enqueue(stopped.id);
  uploader_->enqueue(missing);
  const json end = wait_for_end(missing);
  EXPECT_EQ(end.at("message"), "The recording's files could not be read (entity not found)");
  EXPECT_EQ(store_->load(stopped.id)->status, SessionStatus::Stopped);
  for (const auto& event : app_.emitted()) {
    EXPECT_NE(event.payload.value("sessionId", ""), stopped.id) << event.event;
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / missing));
}

TEST_F(UploadServiceTest, MalformedAnswersAreRetriedAndTheWorkerGoesOn) {
  // Each answer is a success status whose body the worker cannot use. The attempt that meets it
  // is retried, the next one uploads, and the worker stays alive for the recordings after it.
  struct Case {
    const char* name;
    const char* path;        // of a POST
    const char* fault;       // the fault's fields, as JSON
    bool without_addresses;  // the meeting is first created without chunk addresses
    const char* message;
  } cases[] = {
      {"empty meeting", "/meetings", R"({"status":201})", false,
       "The server did not return a meeting"},
      {"meeting not JSON", "/meetings", R"({"status":201,"non_json":true})", false,
       "The server did not return a meeting"},
      {"meeting as an array", "/meetings", R"({"status":201,"body":[1,2]})", false,
       "The server did not return a meeting"},
      {"meeting without an id", "/meetings", R"({"status":201,"body":{"upload_urls":[]}})", false,
       "The server did not return a meeting"},
      {"empty attachment", "/meetings/*/attachments", R"({"status":201})", false,
       "The server did not return an attachment upload link"},
      {"attachment not JSON", "/meetings/*/attachments", R"({"status":201,"non_json":true})", false,
       "The server did not return an attachment upload link"},
      {"attachment as an array", "/meetings/*/attachments", R"({"status":201,"body":["x"]})", false,
       "The server did not return an attachment upload link"},
      {"attachment without members", "/meetings/*/attachments", R"({"status":201,"body":{}})",
       false, "The server did not return an attachment upload link"},
      {"attachment id not text", "/meetings/*/attachments",
       R"({"status":201,"body":{"attachment":{"id":7},"upload_url":"https://x"}})", false,
       "The server did not return an attachment upload link"},
      {"attachment as a text", "/meetings/*/attachments",
       R"({"status":201,"body":{"attachment":"a-1","upload_url":"https://x"}})", false,
       "The server did not return an attachment upload link"},
      {"addresses not JSON", "/meetings/*/re-request-upload-urls",
       R"({"status":200,"non_json":true})", true, "Some files have no upload link yet"},
      {"addresses as an array", "/meetings/*/re-request-upload-urls", R"({"status":200,"body":[]})",
       true, "Some files have no upload link yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = make_session(2, {"a.txt"});
    if (c.without_addresses) {
      fake_control("/__fake-meetings/next-create", {{"omit_upload_urls", true}});
    }
    json fault = json::parse(c.fault);
    fault["path"] = c.path;
    fault["method"] = "POST";
    service_->control("fault", fault);
    uploader_->enqueue(session.id);
    const json end = wait_for_end(session.id);
    ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
    std::vector<std::string> messages;
    for (const auto& failed : events_of("upload://failed")) {
      if (failed.at("sessionId") != session.id) continue;
      EXPECT_TRUE(failed.at("retrying").get<bool>());
      messages.push_back(failed.at("message"));
    }
    // One retry for the bad answer; a creation without addresses costs one more.
    ASSERT_EQ(messages.size(), c.without_addresses ? 2u : 1u);
    for (const auto& message : messages) EXPECT_EQ(message, c.message);
    const json meeting = fake_meeting(end.at("meetingId"));
    EXPECT_TRUE(meeting.at("completed").get<bool>());
    ASSERT_EQ(meeting.at("attachments").size(), 1u);
    EXPECT_TRUE(meeting.at("attachments")[0].at("stored").get<bool>());
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / session.id));
  }
  // And a plain recording after all of them still goes up at the first attempt.
  Session last = make_session(1);
  uploader_->enqueue(last.id);
  const json end = wait_for_end(last.id);
  EXPECT_EQ(end.value("event", ""), "upload://done") << end.dump();
  for (const auto& failed : events_of("upload://failed")) {
    EXPECT_NE(failed.at("sessionId"), last.id);
  }
}

// The file dialog of the attachment command, with what happens elsewhere while it is open.
class DialogWhileUploading final : public recorder::FilePicker {
 public:
  std::optional<std::vector<std::filesystem::path>> pick_files(
      std::string_view, const std::vector<std::string>&) override {
    if (while_open) while_open();
    return files;
  }
  std::vector<std::filesystem::path> files;
  std::function<void()> while_open;
};

TEST_F(UploadServiceTest, AttachmentAddedWhileTheUploadStartsIsRefusedOrUploadedNeverLost) {
  recorder::RecorderState recorder_state;
  auto events = recorder::make_app_event_sink(app_);
  const note::DraftContext draft{*store_, recorder_state, *events};
  const auto picked = data_dir_ / "picked";
  std::filesystem::create_directories(picked);
  std::ofstream(picked / "slides.pdf", std::ios::binary) << "%PDF slides";
  DialogWhileUploading dialog;
  dialog.files = {picked / "slides.pdf"};

  // Added while the recording waits for the worker: it goes up with the recording.
  Session waiting = make_session(1);
  auto added = note::add_attachments(draft, dialog, waiting.id);
  ASSERT_TRUE(added);
  ASSERT_EQ(json::parse(*added).at("attachments").size(), 1u);
  uploader_->enqueue(waiting.id);
  json end = wait_for_end(waiting.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  ASSERT_EQ(fake_meeting(end.at("meetingId")).at("attachments").size(), 1u);

  // Chosen while the worker takes the session: the answer says whether it was added, and what
  // it says is what reaches the service.
  Session taken = make_session(1);
  dialog.while_open = [&] {
    uploader_->enqueue(taken.id);
    for (int i = 0; i < 1000; ++i) {
      const auto stored = store_->load(taken.id);
      if (!stored || stored->status != SessionStatus::Ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const auto answer = note::add_attachments(draft, dialog, taken.id);
  end = wait_for_end(taken.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  const std::size_t on_service = fake_meeting(end.at("meetingId")).at("attachments").size();
  if (answer) {
    EXPECT_EQ(json::parse(*answer).at("attachments").size(), on_service);
  } else {
    EXPECT_EQ(answer.error(), recorder::RecorderError::DraftFinal);
    EXPECT_EQ(on_service, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "sessions" / taken.id));
}

// The recording screen keeps writing after the stop, through every pause of a poor link: what
// is typed before the meeting's create reaches its body; once the create is on its way the draft
// is final, the pages are told so, and a change is refused, never answered as kept.
TEST_F(UploadServiceTest, DraftTypedAfterTheStopReachesTheCreateThenIsFinal) {
  recorder::RecorderState recorder_state;
  auto events = recorder::make_app_event_sink(app_);
  const note::DraftContext draft{*store_, recorder_state, *events};
  Session session = make_session(1);
  session.user_notes = "typed while recording";
  ASSERT_TRUE(store_->save(session));
  const auto typed = [&](const std::string& notes) {
    return note::set_draft(draft, {.session_id = session.id, .user_notes = notes}, "main");
  };
  service_->control("fault", {{"path", "/meetings"},
                              {"method", "POST"},
                              {"status", 503},
                              {"body", {{"error", {{"message", "Busy"}}}}}});
  // Typed during the pause after the first attempt, then the second create is slow to answer.
  tev::Result<void, recorder::RecorderError> in_the_pause;
  before_next_attempt_ = [&] {
    in_the_pause = note::set_draft(
        draft, {.session_id = session.id, .title = "Planning", .user_notes = "typed after stop"},
        "main");
    service_->control("fault", {{"path", "/meetings"}, {"method", "POST"}, {"delay_ms", 1500}});
  };
  ASSERT_TRUE(typed("typed before the upload"));
  uploader_->enqueue(session.id);

  ASSERT_TRUE(wait_until([&] { return service_->requests("/meetings", "POST").size() == 2; }));
  // The second create is sent (or already answered): either way this cannot reach the meeting.
  const auto too_late = typed("typed while the create is on its way");
  ASSERT_FALSE(too_late);
  EXPECT_EQ(too_late.error(), recorder::RecorderError::DraftFinal);
  const json end = wait_for_end(session.id);
  ASSERT_EQ(end.value("event", ""), "upload://done") << end.dump();
  EXPECT_TRUE(in_the_pause) << "a change while the upload waits to try again is kept";

  const auto creates = service_->requests("/meetings", "POST");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].at("body").at("user_notes"), "typed before the upload");
  EXPECT_EQ(creates[1].at("body").at("user_notes"), "typed after stop");
  EXPECT_EQ(creates[1].at("body").at("title"), "Planning");
  EXPECT_EQ(fake_meeting(end.at("meetingId")).at("body").at("user_notes"), "typed after stop");

  // What the pages were told, in order: final while each create is on its way, open again after
  // the refused one, final with the meeting's id once it exists.
  std::vector<std::pair<bool, json>> told;
  for (const auto& event : events_of("recorder://draft")) {
    if (event.at("sessionId") != session.id) continue;
    told.emplace_back(event.at("editable").get<bool>(), event.at("meetingId"));
  }
  const std::vector<std::pair<bool, json>> expected = {
      {true, nullptr}, {false, nullptr}, {true, nullptr},
      {true, nullptr}, {false, nullptr}, {false, end.at("meetingId")},
  };
  EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace tev_desktop_lib::upload::test
