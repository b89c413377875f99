#include <gtest/gtest.h>

#include "note/draft_payload.h"
#include "note_fixture.h"

namespace tev_desktop_lib::note {
namespace {

using nlohmann::json;
using recorder::RecorderError;
using recorder::SessionStatus;

class DraftTest : public testing_support::NoteFixture {};

TEST_F(DraftTest, ReadingChoosesTheSession) {
  EXPECT_EQ(read_draft(context, std::nullopt).error(), RecorderError::NotRecording);
  EXPECT_EQ(read_draft(context, "not-a-uuid").error(), RecorderError::NotFound);
  EXPECT_EQ(read_draft(context, recorder::new_uuid_v4()).error(), RecorderError::NotFound);
  const auto session = stored(SessionStatus::Uploaded);
  make_active(session.id);
  auto payload = read_draft(context, std::nullopt);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, R"({"sessionId":")" + session.id +
                          R"(","startedAt":"2025-05-01T10:00:00Z","title":null,"folderId":null,)"
                          R"("userNotes":"","calendarEvent":null,"attachments":[],"origin":null,)"
                          R"("editable":false,"meetingId":null})");
}

TEST_F(DraftTest, PayloadListsAttachmentsWithoutStoredDetails) {
  auto session = stored();
  session.calendar_event = json::parse(R"({"title":"T","id":"e","provider":"google"})");
  session.attachments.push_back(
      {"a1", "slides.pdf", "a1-slides.pdf", 42, "application/pdf", "r1", true});
  EXPECT_EQ(
      draft_payload(session, "dock", DraftState::Editable),
      R"({"sessionId":")" + session.id +
          R"(","startedAt":"2025-05-01T10:00:00Z","title":null,"folderId":null,"userNotes":"",)"
          R"("calendarEvent":{"id":"e","provider":"google","title":"T"},)"
          R"("attachments":[{"id":"a1","name":"slides.pdf","sizeBytes":42,"contentType":"application/pdf"}],)"
          R"("origin":"dock","editable":true,"meetingId":null})");
  session.meeting_id = "m-1";
  const auto sent = json::parse(draft_payload(session, std::nullopt, DraftState::Final));
  EXPECT_EQ(sent.at("editable"), false);
  EXPECT_EQ(sent.at("meetingId"), "m-1");
}

TEST_F(DraftTest, TitleFolderAndNotesRules) {
  const std::string folder = "C3D1E6A2-9B7F-4F3A-8E2D-1A2B3C4D5E6F";
  std::string long_notes;
  for (int i = 0; i < 25'000; ++i) long_notes += "\xC3\xA9";
  struct Case {
    const char* name;
    Draft draft;
    std::optional<std::string> title;
    std::optional<std::string> folder_id;
    std::optional<std::string> notes;
  } cases[] = {
      {"blanks trimmed", {.title = "  Standup \n"}, "Standup", "kept", "kept"},
      {"only blanks clears", {.title = " \t "}, std::nullopt, "kept", "kept"},
      {"300 characters", {.title = std::string(300, 'x')}, std::string(255, 'x'), "kept", "kept"},
      {"absent title unchanged", {}, "Old", "kept", "kept"},
      {"word folder clears",
       {.folder_id = std::optional<std::string>("inbox")},
       "Old",
       std::nullopt,
       "kept"},
      {"null folder clears",
       {.folder_id = std::optional<std::string>()},
       "Old",
       std::nullopt,
       "kept"},
      {"upper-case UUID kept as given",
       {.folder_id = std::optional<std::string>(folder)},
       "Old",
       folder,
       "kept"},
      {"notes keep leading blanks", {.user_notes = "  indented"}, "Old", "kept", "  indented"},
      {"empty notes stored empty", {.user_notes = ""}, "Old", "kept", ""},
      {"notes capped in characters",
       {.user_notes = long_notes},
       "Old",
       "kept",
       long_notes.substr(0, 40'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = stored();
    session.title = "Old";
    session.folder_id = "kept";
    session.user_notes = "kept";
    ASSERT_TRUE(store.save(session));
    Draft draft = c.draft;
    draft.session_id = session.id;
    events.clear();
    ASSERT_TRUE(set_draft(context, draft, "main"));
    const auto saved = load(session.id);
    EXPECT_EQ(saved.title, c.title);
    EXPECT_EQ(saved.folder_id, c.folder_id);
    EXPECT_EQ(saved.user_notes, c.notes);
    const auto emitted = events.payloads("recorder://draft");
    ASSERT_EQ(emitted.size(), 1U);
    EXPECT_EQ(emitted[0], draft_payload(saved, "main", DraftState::Editable));
  }
}

TEST_F(DraftTest, CalendarEventIsReducedAndValidated) {
  const std::string long_id(513, 'i');
  const std::string big_title(9000, 't');
  struct Case {
    const char* name;
    json event;
    std::optional<json> linked;  // absent: unlinked
  } cases[] = {
      {"google event keeps allowed members",
       json::parse(R"({"provider":"google","id":"e1","title":"Planning","location":"Room 4"})"),
       json::parse(R"({"id":"e1","provider":"google","title":"Planning"})")},
      {"outlook", json::parse(R"({"provider":"outlook","id":"e2"})"),
       json::parse(R"({"id":"e2","provider":"outlook"})")},
      {"capital provider", json::parse(R"({"provider":"Google","id":"e"})"), std::nullopt},
      {"missing id", json::parse(R"({"provider":"google"})"), std::nullopt},
      {"numeric id", json::parse(R"({"provider":"google","id":5})"), std::nullopt},
      {"empty id", json::parse(R"({"provider":"google","id":""})"), std::nullopt},
      {"id of 513 bytes", json{{"provider", "google"}, {"id", long_id}}, std::nullopt},
      {"too large", json{{"provider", "google"}, {"id", "e"}, {"title", big_title}}, std::nullopt},
      {"array", json::parse(R"([{"provider":"google","id":"e"}])"), std::nullopt},
      {"text", json("event"), std::nullopt},
      {"null unlinks", json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = stored();
    session.calendar_event = json::parse(R"({"provider":"google","id":"earlier"})");
    ASSERT_TRUE(store.save(session));
    ASSERT_TRUE(set_draft(context, {.session_id = session.id, .calendar_event = c.event}, "main"));
    EXPECT_EQ(load(session.id).calendar_event, c.linked);
  }
}

TEST_F(DraftTest, EventTitleBecomesTheTitleOnlyWhenThereIsNone) {
  const json event = json::parse(R"({"provider":"google","id":"e","title":"  Planning  "})");
  auto untitled = stored();
  ASSERT_TRUE(set_draft(context, {.session_id = untitled.id, .calendar_event = event}, "main"));
  EXPECT_EQ(load(untitled.id).title, "  Planning  ");
  auto titled = stored();
  ASSERT_TRUE(set_draft(
      context, {.session_id = titled.id, .title = "Mine", .calendar_event = event}, "main"));
  EXPECT_EQ(load(titled.id).title, "Mine");
}

TEST_F(DraftTest, MissingSessionsAreRefused) {
  EXPECT_EQ(set_draft(context, {.title = "x"}, "main").error(), RecorderError::NotRecording);
  EXPECT_EQ(set_draft(context, {.session_id = "../x", .title = "x"}, "main").error(),
            RecorderError::NotFound);
  EXPECT_TRUE(events.all().empty());
}

// Until its meeting is created the draft takes every change, also while the upload has the
// session (the create sends the record as it then is); once the meeting exists, or while it is
// being created from the record, a change is refused, never answered as if it were kept.
TEST_F(DraftTest, DraftTakesChangesUntilItsMeetingIsCreatedThenRefusesThem) {
  struct Case {
    const char* name;
    SessionStatus status;
    std::optional<std::string> meeting_id;
    bool being_sent;
    bool editable;
  } cases[] = {
      {"stopped", SessionStatus::Stopped, std::nullopt, false, true},
      {"waiting for its upload", SessionStatus::Ready, std::nullopt, false, true},
      {"upload retrying before any meeting", SessionStatus::Uploading, std::nullopt, false, true},
      {"upload failed before any meeting", SessionStatus::Failed, std::nullopt, false, true},
      {"meeting being created", SessionStatus::Uploading, std::nullopt, true, false},
      {"meeting created", SessionStatus::Uploading, "m-7", false, false},
      {"failed after its meeting", SessionStatus::Failed, "m-7", false, false},
      {"uploaded", SessionStatus::Uploaded, "m-7", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto session = stored(c.status);
    session.meeting_id = c.meeting_id;
    ASSERT_TRUE(store.save(session));
    std::optional<recorder::SessionStore::SendMark> mark;
    if (c.being_sent) {
      auto sending = store.load_for_sending(session.id);
      ASSERT_TRUE(sending);
      mark = std::move(sending->second);
    }
    const auto read = json::parse(*read_draft(context, session.id));
    EXPECT_EQ(read.at("editable"), c.editable);
    EXPECT_EQ(read.at("meetingId"), c.meeting_id ? json(*c.meeting_id) : json(nullptr));

    auto answer = set_draft(context,
                            {.session_id = session.id,
                             .title = "After the stop",
                             .folder_id = std::optional<std::string>(recorder::new_uuid_v4()),
                             .user_notes = "typed after the stop"},
                            "main");
    if (c.editable) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(load(session.id).user_notes, "typed after the stop");
      const auto emitted = events.payloads("recorder://draft");
      ASSERT_EQ(emitted.size(), 1U);
      EXPECT_EQ(json::parse(emitted[0]).at("editable"), true);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), RecorderError::DraftFinal);
      EXPECT_EQ(load(session.id), session);
      EXPECT_TRUE(events.all().empty());
    }
    if (mark) {
      // The create was answered without a meeting: the next attempt sends the record anew.
      mark->release();
      EXPECT_TRUE(set_draft(context, {.session_id = session.id, .user_notes = "again"}, "main"));
      EXPECT_EQ(load(session.id).user_notes, "again");
    }
  }
}

TEST_F(DraftTest, ActiveRecordingIsTheDefaultSession) {
  auto session = stored(SessionStatus::Recording);
  make_active(session.id);
  ASSERT_TRUE(set_draft(context, {.title = "Live"}, "dock"));
  EXPECT_EQ(load(session.id).title, "Live");
  EXPECT_NE(events.payloads("recorder://draft")[0].find(R"("origin":"dock")"), std::string::npos);
}

}  // namespace
}  // namespace tev_desktop_lib::note
