#include "recorder/session.h"

#include <cmath>
#include <set>

namespace tev_desktop_lib::recorder {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kMaxDepth = 128;

constexpr std::string_view kStatusWords[] = {
    "recording", "interrupted", "stopped", "ready", "uploading", "uploaded", "failed",
};

// First pass over the bytes: refuses a key given twice in one object and nesting deeper than
// kMaxDepth, which the DOM parser would accept silently.
class StrictnessCheck final : public nlohmann::json_sax<json> {
 public:
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return enter();
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) {
      error = "duplicate field `" + key + "`";
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    keys_.emplace_back();
    return enter();
  }
  bool end_array() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

IoError invalid(std::string message) {
  return IoError{IoErrorKind::InvalidData, std::move(message), 0};
}

IoError missing(std::string_view key) {
  return invalid("missing field `" + std::string(key) + "`");
}

IoError wrong_type(std::string_view key, std::string_view expected) {
  return invalid("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

tev::Result<std::string, IoError> required_text(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return tev::fail(missing(key));
  if (!it->is_string()) return tev::fail(wrong_type(key, "a string"));
  return it->get<std::string>();
}

tev::Result<std::optional<std::string>, IoError> optional_text(const json& object,
                                                               std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return tev::fail(wrong_type(key, "a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

tev::Result<std::uint64_t, IoError> unsigned_value(const json& value, std::string_view key) {
  if (!value.is_number_unsigned()) return tev::fail(wrong_type(key, "an unsigned integer"));
  return value.get<std::uint64_t>();
}

tev::Result<LocalAttachment, IoError> parse_attachment(const json& value) {
  if (!value.is_object()) return tev::fail(wrong_type("attachments", "an array of objects"));
  LocalAttachment attachment;
  auto id = required_text(value, "id");
  if (!id) return tev::fail(id.error());
  attachment.id = *id;
  auto name = required_text(value, "name");
  if (!name) return tev::fail(name.error());
  attachment.name = *name;
  auto file = required_text(value, "file");
  if (!file) return tev::fail(file.error());
  attachment.file = *file;
  const auto size = value.find("sizeBytes");
  if (size == value.end()) return tev::fail(missing("sizeBytes"));
  auto size_value = unsigned_value(*size, "sizeBytes");
  if (!size_value) return tev::fail(size_value.error());
  attachment.size_bytes = *size_value;
  auto content_type = required_text(value, "contentType");
  if (!content_type) return tev::fail(content_type.error());
  attachment.content_type = *content_type;
  auto remote_id = optional_text(value, "remoteId");
  if (!remote_id) return tev::fail(remote_id.error());
  attachment.remote_id = *remote_id;
  if (const auto it = value.find("uploaded"); it != value.end()) {
    if (!it->is_boolean()) return tev::fail(wrong_type("uploaded", "a boolean"));
    attachment.uploaded = it->get<bool>();
  }
  return attachment;
}

tev::Result<Session, IoError> session_from_json(const json& value) {
  if (!value.is_object()) return tev::fail(invalid("invalid type, expected struct Session"));
  Session session;
  auto id = required_text(value, "id");
  if (!id) return tev::fail(id.error());
  session.id = *id;

  const auto status = value.find("status");
  if (status == value.end()) return tev::fail(missing("status"));
  if (!status->is_string()) return tev::fail(wrong_type("status", "a status word"));
  const auto parsed_status = parse_status_word(status->get_ref<const std::string&>());
  if (!parsed_status) {
    return tev::fail(invalid("unknown status `" + status->get<std::string>() + "`"));
  }
  session.status = *parsed_status;

  auto started_at = required_text(value, "startedAt");
  if (!started_at) return tev::fail(started_at.error());
  session.started_at = *started_at;

  const auto duration = value.find("durationSeconds");
  if (duration == value.end()) return tev::fail(missing("durationSeconds"));
  if (!duration->is_number()) return tev::fail(wrong_type("durationSeconds", "a number"));
  session.duration_seconds = duration->get<double>();

  for (auto [key, target] :
       {std::pair{"title", &session.title}, std::pair{"folderId", &session.folder_id},
        std::pair{"userNotes", &session.user_notes}, std::pair{"meetingId", &session.meeting_id},
        std::pair{"lastError", &session.last_error}}) {
    auto text = optional_text(value, key);
    if (!text) return tev::fail(text.error());
    *target = *text;
  }

  if (const auto it = value.find("chunks"); it != value.end()) {
    if (!it->is_array()) return tev::fail(wrong_type("chunks", "an array"));
    for (const auto& chunk : *it) {
      if (!chunk.is_string()) return tev::fail(wrong_type("chunks", "an array of strings"));
      session.chunks.push_back(chunk.get<std::string>());
    }
  }
  if (const auto it = value.find("uploadedChunks"); it != value.end()) {
    if (!it->is_array()) return tev::fail(wrong_type("uploadedChunks", "an array"));
    for (const auto& index : *it) {
      auto number = unsigned_value(index, "uploadedChunks");
      if (!number) return tev::fail(number.error());
      session.uploaded_chunks.push_back(*number);
    }
  }
  if (const auto it = value.find("calendarEvent"); it != value.end() && !it->is_null()) {
    session.calendar_event = *it;
  }
  if (const auto it = value.find("attachments"); it != value.end()) {
    if (!it->is_array()) return tev::fail(wrong_type("attachments", "an array"));
    for (const auto& item : *it) {
      auto attachment = parse_attachment(item);
      if (!attachment) return tev::fail(attachment.error());
      session.attachments.push_back(std::move(*attachment));
    }
  }
  return session;
}

ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::string_view status_word(SessionStatus status) {
  return kStatusWords[static_cast<std::size_t>(status)];
}

std::optional<SessionStatus> parse_status_word(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kStatusWords); ++i) {
    if (kStatusWords[i] == word) return static_cast<SessionStatus>(i);
  }
  return std::nullopt;
}

ordered_json session_to_json(const Session& session) {
  ordered_json out = ordered_json::object();
  out["id"] = session.id;
  out["status"] = status_word(session.status);
  out["startedAt"] = session.started_at;
  out["durationSeconds"] = std::isfinite(session.duration_seconds) ? session.duration_seconds : 0.0;
  out["title"] = optional_json(session.title);
  out["folderId"] = optional_json(session.folder_id);
  out["userNotes"] = optional_json(session.user_notes);
  out["chunks"] = ordered_json::array();
  for (const auto& chunk : session.chunks) out["chunks"].push_back(chunk);
  out["meetingId"] = optional_json(session.meeting_id);
  out["uploadedChunks"] = ordered_json::array();
  for (const auto index : session.uploaded_chunks) out["uploadedChunks"].push_back(index);
  out["lastError"] = optional_json(session.last_error);
  // Converting from the sorted-key type keeps every nested object's keys in ascending order.
  out["calendarEvent"] =
      session.calendar_event ? ordered_json(*session.calendar_event) : ordered_json(nullptr);
  out["attachments"] = ordered_json::array();
  for (const auto& attachment : session.attachments) {
    ordered_json item = ordered_json::object();
    item["id"] = attachment.id;
    item["name"] = attachment.name;
    item["file"] = attachment.file;
    item["sizeBytes"] = attachment.size_bytes;
    item["contentType"] = attachment.content_type;
    item["remoteId"] = optional_json(attachment.remote_id);
    item["uploaded"] = attachment.uploaded;
    out["attachments"].push_back(std::move(item));
  }
  return out;
}

std::string session_pretty(const Session& session) {
  return session_to_json(session).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

void write_session_compact(const Session& session, std::string& out) {
  out += dump_compact(session_to_json(session));
}

std::string session_compact(const Session& session) {
  std::string out;
  write_session_compact(session, out);
  return out;
}

std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

tev::Result<Session, IoError> parse_session(std::string_view bytes) {
  StrictnessCheck check;
  if (!json::sax_parse(bytes.begin(), bytes.end(), &check)) {
    return tev::fail(invalid(check.error));
  }
  const json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return tev::fail(invalid("not JSON"));
  return session_from_json(value);
}

}  // namespace tev_desktop_lib::recorder
