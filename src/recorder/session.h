#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "recorder/io_error.h"

namespace tev_desktop_lib::recorder {

// Where a session is in its life. The words are stored in session.json; a reader accepts
// exactly these seven.
enum class SessionStatus : std::uint8_t {
  Recording,
  Interrupted,
  Stopped,
  Ready,
  Uploading,
  Uploaded,
  Failed,
};

[[nodiscard]] std::string_view status_word(SessionStatus status);
[[nodiscard]] std::optional<SessionStatus> parse_status_word(std::string_view word);

// One file attached to a session; the file lies in the session's "attachments" folder.
struct LocalAttachment {
  std::string id;
  std::string name;
  std::string file;
  std::uint64_t size_bytes = 0;
  std::string content_type;
  std::optional<std::string> remote_id;
  bool uploaded = false;

  bool operator==(const LocalAttachment&) const = default;
};

// The record of one recording, stored as session.json in its session directory.
struct Session {
  std::string id;
  SessionStatus status = SessionStatus::Recording;
  std::string started_at;
  double duration_seconds = 0.0;
  std::optional<std::string> title;
  std::optional<std::string> folder_id;
  std::optional<std::string> user_notes;
  std::vector<std::string> chunks;
  std::optional<std::string> meeting_id;
  std::vector<std::uint64_t> uploaded_chunks;
  std::optional<std::string> last_error;
  std::optional<nlohmann::json> calendar_event;  // objects keep their keys in ascending order
  std::vector<LocalAttachment> attachments;

  bool operator==(const Session&) const = default;
};

// The members in their fixed order. A duration that is not finite is written as 0.0, since
// the reader requires a number and a record holding null would drop out of every listing.
[[nodiscard]] nlohmann::ordered_json session_to_json(const Session& session);

// The stored form: two-space indentation, no line break at the end.
[[nodiscard]] std::string session_pretty(const Session& session);

// The form sent to the pages: no whitespace at all.
void write_session_compact(const Session& session, std::string& out);
[[nodiscard]] std::string session_compact(const Session& session);

// Strict reader of session.json bytes: one JSON value with optional surrounding whitespace,
// at most 128 levels of nesting, no key twice in any object, exactly the known status words,
// required members present. Failures are IoErrorKind::InvalidData.
[[nodiscard]] tev::Result<Session, IoError> parse_session(std::string_view bytes);

// Shared by the store and the pages' payloads: compact JSON text with UTF-8 kept as is.
[[nodiscard]] std::string dump_compact(const nlohmann::ordered_json& value);
[[nodiscard]] std::string dump_compact(const nlohmann::json& value);

}  // namespace tev_desktop_lib::recorder
