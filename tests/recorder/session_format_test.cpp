#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recorder/recorder_error.h"
#include "recorder/session.h"

namespace tev_desktop_lib::recorder {
namespace {

Session fresh_session() {
  Session session;
  session.id = "0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40";
  session.status = SessionStatus::Recording;
  session.started_at = "2025-03-07T09:05:00Z";
  session.duration_seconds = 0.0;
  return session;
}

Session full_session() {
  Session session = fresh_session();
  session.status = SessionStatus::Ready;
  session.duration_seconds = 12.0;
  session.title = "Line\nbreak \"quoted\" \x01 caf\xC3\xA9";
  session.folder_id = "c3d1e6a2-9b7f-4f3a-8e2d-1a2b3c4d5e6f";
  session.user_notes = "notes";
  session.chunks = {"chunk_000.m4a", "chunk_001.m4a"};
  session.meeting_id = "m1";
  session.uploaded_chunks = {0, 2};
  session.last_error = "boom";
  session.calendar_event = nlohmann::json::parse(R"({"title":"T","id":"e1","n":{"b":1,"a":2.5}})");
  LocalAttachment attachment{"a1",         "slides.pdf", "a1-slides.pdf", 42, "application/pdf",
                             std::nullopt, false};
  session.attachments.push_back(attachment);
  attachment.id = "a2";
  attachment.file = "a2-slides.pdf";
  attachment.remote_id = "r2";
  attachment.uploaded = true;
  session.attachments.push_back(attachment);
  return session;
}

TEST(SessionFormat, PrettyFormOfFreshRecordIsExact) {
  EXPECT_EQ(session_pretty(fresh_session()),
            "{\n"
            "  \"id\": \"0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40\",\n"
            "  \"status\": \"recording\",\n"
            "  \"startedAt\": \"2025-03-07T09:05:00Z\",\n"
            "  \"durationSeconds\": 0.0,\n"
            "  \"title\": null,\n"
            "  \"folderId\": null,\n"
            "  \"userNotes\": null,\n"
            "  \"chunks\": [],\n"
            "  \"meetingId\": null,\n"
            "  \"uploadedChunks\": [],\n"
            "  \"lastError\": null,\n"
            "  \"calendarEvent\": null,\n"
            "  \"attachments\": []\n"
            "}");
}

TEST(SessionFormat, PrettyFormOfFullRecordIsExact) {
  EXPECT_EQ(session_pretty(full_session()),
            "{\n"
            "  \"id\": \"0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40\",\n"
            "  \"status\": \"ready\",\n"
            "  \"startedAt\": \"2025-03-07T09:05:00Z\",\n"
            "  \"durationSeconds\": 12.0,\n"
            "  \"title\": \"Line\\nbreak \\\"quoted\\\" \\u0001 caf\xC3\xA9\",\n"
            "  \"folderId\": \"c3d1e6a2-9b7f-4f3a-8e2d-1a2b3c4d5e6f\",\n"
            "  \"userNotes\": \"notes\",\n"
            "  \"chunks\": [\n"
            "    \"chunk_000.m4a\",\n"
            "    \"chunk_001.m4a\"\n"
            "  ],\n"
            "  \"meetingId\": \"m1\",\n"
            "  \"uploadedChunks\": [\n"
            "    0,\n"
            "    2\n"
            "  ],\n"
            "  \"lastError\": \"boom\",\n"
            "  \"calendarEvent\": {\n"
            "    \"id\": \"e1\",\n"
            "    \"n\": {\n"
            "      \"a\": 2.5,\n"
            "      \"b\": 1\n"
            "    },\n"
            "    \"title\": \"T\"\n"
            "  },\n"
            "  \"attachments\": [\n"
            "    {\n"
            "      \"id\": \"a1\",\n"
            "      \"name\": \"slides.pdf\",\n"
            "      \"file\": \"a1-slides.pdf\",\n"
            "      \"sizeBytes\": 42,\n"
            "      \"contentType\": \"application/pdf\",\n"
            "      \"remoteId\": null,\n"
            "      \"uploaded\": false\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"a2\",\n"
            "      \"name\": \"slides.pdf\",\n"
            "      \"file\": \"a2-slides.pdf\",\n"
            "      \"sizeBytes\": 42,\n"
            "      \"contentType\": \"application/pdf\",\n"
            "      \"remoteId\": \"r2\",\n"
            "      \"uploaded\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(SessionFormat, CompactFormIsExact) {
  EXPECT_EQ(session_compact(fresh_session()),
            R"({"id":"0b6f0a58-3a5b-4d3e-9a43-2f4c1d2e3f40","status":"recording",)"
            R"("startedAt":"2025-03-07T09:05:00Z","durationSeconds":0.0,"title":null,)"
            R"("folderId":null,"userNotes":null,"chunks":[],"meetingId":null,)"
            R"("uploadedChunks":[],"lastError":null,"calendarEvent":null,"attachments":[]})");
  Session session = full_session();
  session.duration_seconds = 301.4;
  const std::string compact = session_compact(session);
  EXPECT_NE(compact.find(R"("durationSeconds":301.4,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("calendarEvent":{"id":"e1","n":{"a":2.5,"b":1},"title":"T"})"),
            std::string::npos);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
}

TEST(SessionFormat, RoundTripsEveryStatusAndAttachmentCount) {
  for (int status = 0; status < 7; ++status) {
    for (std::size_t count : {0U, 1U, 3U}) {
      SCOPED_TRACE(testing::Message() << "status " << status << ", attachments " << count);
      Session session = full_session();
      session.status = static_cast<SessionStatus>(status);
      session.attachments.resize(count, session.attachments.empty()
                                            ? LocalAttachment{}
                                            : full_session().attachments.front());
      for (const auto& form : {session_pretty(session), session_compact(session)}) {
        auto read = parse_session(form);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, session);
      }
    }
  }
}

TEST(SessionFormat, NonFiniteDurationStaysReadable) {
  for (double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    Session session = fresh_session();
    session.duration_seconds = value;
    auto read = parse_session(session_pretty(session));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->duration_seconds, 0.0);
  }
}

constexpr const char* kMinimal =
    R"({"id":"x","status":"stopped","startedAt":"2025-01-01T00:00:00Z","durationSeconds":7)";

TEST(SessionFormat, MinimalRecordTakesDefaultsAndWholeDurationGetsFraction) {
  auto read = parse_session(std::string(kMinimal) + "}");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->title);
  EXPECT_FALSE(read->calendar_event);
  EXPECT_TRUE(read->chunks.empty());
  EXPECT_TRUE(read->attachments.empty());
  EXPECT_EQ(read->duration_seconds, 7.0);
  EXPECT_NE(session_compact(*read).find(R"("durationSeconds":7.0)"), std::string::npos);
}

TEST(SessionFormat, ReaderAcceptsExtrasAndSurroundingWhitespace) {
  const std::string base = kMinimal;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown key of any type", base + R"(,"extra":{"deep":[1,2,{"x":null}]}})"},
      {"whitespace around", " \t\r\n" + base + "}\n\t "},
      {"uploaded chunks 0 and 2", base + R"(,"uploadedChunks":[0,2]})"},
      {"attachment without uploaded",
       base +
           R"(,"attachments":[{"id":"a","name":"n","file":"f","sizeBytes":1,"contentType":"t"}]})"},
      {"null optional texts", base + R"(,"title":null,"calendarEvent":null,"meetingId":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_session(c.text);
    EXPECT_TRUE(read) << read.error().message;
  }
}

TEST(SessionFormat, ReaderRefusals) {
  const std::string base = kMinimal;
  std::string deep = base + R"(,"extra":)";
  for (int i = 0; i < 128; ++i) deep += "[";
  for (int i = 0; i < 128; ++i) deep += "]";
  deep += "}";
  std::string deep_enough = base + R"(,"extra":)";
  for (int i = 0; i < 127; ++i) deep_enough += "[";
  for (int i = 0; i < 127; ++i) deep_enough += "]";
  deep_enough += "}";
  ASSERT_TRUE(parse_session(deep_enough));

  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"missing durationSeconds",
       R"({"id":"x","status":"stopped","startedAt":"2025-01-01T00:00:00Z"})"},
      {"missing id", R"({"status":"stopped","startedAt":"s","durationSeconds":1})"},
      {"capital status", R"({"id":"x","status":"Stopped","startedAt":"s","durationSeconds":1})"},
      {"unknown status", R"({"id":"x","status":"paused","startedAt":"s","durationSeconds":1})"},
      {"title twice", base + R"(,"title":"a","title":"b"})"},
      {"duplicate inside attachment",
       base +
           R"(,"attachments":[{"id":"a","id":"b","name":"n","file":"f","sizeBytes":1,"contentType":"t"}]})"},
      {"duplicate inside unknown value", base + R"(,"extra":{"k":1,"k":2}})"},
      {"negative chunk index", base + R"(,"uploadedChunks":[-1]})"},
      {"fractional chunk index", base + R"(,"uploadedChunks":[1.5]})"},
      {"null chunks", base + R"(,"chunks":null})"},
      {"null duration", R"({"id":"x","status":"stopped","startedAt":"s","durationSeconds":null})"},
      {"title of wrong type", base + R"(,"title":5})"},
      {"attachment without contentType",
       base + R"(,"attachments":[{"id":"a","name":"n","file":"f","sizeBytes":1}]})"},
      {"attachment with negative size",
       base +
           R"(,"attachments":[{"id":"a","name":"n","file":"f","sizeBytes":-1,"contentType":"t"}]})"},
      {"trailing data", base + "} {}"},
      {"not JSON", "session"},
      {"empty", ""},
      {"array instead of object", "[]"},
      {"nesting deeper than 128", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_session(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, IoErrorKind::InvalidData);
  }
  EXPECT_EQ(parse_session(cases[0].text).error().message, "missing field `durationSeconds`");
  EXPECT_EQ(parse_session(cases[4].text).error().message, "duplicate field `title`");
}

TEST(RecorderErrorJson, CodesAndMessages) {
  EXPECT_EQ(error_json(RecorderError::NotFound),
            R"({"code":"not_found","message":"That recording no longer exists."})");
  const std::string denied = error_json(RecorderError::MicrophoneDenied);
  EXPECT_NE(denied.find("\xE2\x86\x92"), std::string::npos);
  EXPECT_EQ(denied.find("\\u"), std::string::npos);
  std::set<std::string_view> codes;
  for (int i = 0; i <= static_cast<int>(RecorderError::DraftFinal); ++i) {
    const auto code = error_code(static_cast<RecorderError>(i));
    EXPECT_TRUE(codes.insert(code).second);
    EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
  }
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
