#include "recorder/recorder_commands.h"

#include <array>

#include "note/attachments.h"
#include "platform/webview/invoke_router.h"

namespace tev_desktop_lib::recorder {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::array<std::string_view, 16> kCommands = {
    "recorder_status",
    "recorder_start",
    "recorder_pause",
    "recorder_resume",
    "recorder_stop",
    "recorder_keep_recording",
    "recorder_set_draft",
    "recorder_draft",
    "recorder_sessions",
    "recorder_live_transcript",
    "recorder_add_attachments",
    "recorder_remove_attachment",
    "recorder_output_is_speakers",
    "recorder_mic_permission",
    "recorder_discard",
    "recorder_resolve",
};

ordered_json error_value(RecorderError error) {
  ordered_json value = ordered_json::object();
  value["code"] = error_code(error);
  value["message"] = error_message(error);
  return value;
}

CommandAnswer rejected(RecorderError error) { return tl::unexpected(error_value(error)); }

CommandAnswer bad_argument(std::string_view command, std::string_view key) {
  return tl::unexpected(ordered_json(tev::webview::invalid_argument_message(command, key)));
}

ordered_json raw(const std::string& compact) { return ordered_json::parse(compact); }

ordered_json status_value(const RecorderStatus& status) { return raw(state_payload(status)); }

// A member of an argument object: absent (or null) → nullopt in `out`; a text → the text;
// anything else → false.
bool optional_text(const json& args, const char* key, std::optional<std::string>& out) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool required_text(const json& args, const char* key, std::string& out) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

CommandAnswer bad_argument(std::string_view command, std::string_view key,
                           std::string_view reason) {
  return tl::unexpected(ordered_json(tev::webview::invalid_argument_message(command, key, reason)));
}

// How a refused value is named in a type error.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

// A record's shape: an object, or an array of at most `members` elements.
tev::Result<void, std::string> record_shape(const json& value, const char* name,
                                            std::size_t members) {
  if (value.is_object()) return {};
  if (!value.is_array()) return tev::fail(invalid_type(value, name));
  if (value.size() > members) {
    return tev::fail("invalid length " + std::to_string(value.size()) +
                     ", expected fewer elements in array");
  }
  return {};
}

// The first member of the argument `key` that the call gave twice, as "duplicate field `x`".
std::optional<std::string> repeated_field(const std::vector<std::string>& repeated_keys,
                                          std::string_view key) {
  const std::string head = "/" + std::string(key) + "/";
  for (const auto& pointer : repeated_keys) {
    if (pointer.compare(0, head.size(), head) != 0) continue;
    const std::string field = pointer.substr(head.size());
    if (field.find('/') != std::string::npos) continue;  // deeper: inside a member's own value
    std::string name;
    for (std::size_t i = 0; i < field.size(); ++i) {  // undo the pointer's escapes
      if (field[i] == '~' && i + 1 < field.size()) {
        name += field[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        name += field[i];
      }
    }
    return "duplicate field `" + name + "`";
  }
  return std::nullopt;
}

// Members of a record by name (object) or position (array).
const json* member(const json& value, const char* key, std::size_t index) {
  if (value.is_object()) {
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  }
  return index < value.size() ? &value[index] : nullptr;
}

}  // namespace

RecorderService::RecorderService(std::shared_ptr<const SessionStore> store,
                                 std::shared_ptr<RecorderState> state, Ports ports)
    : store_(std::move(store)), state_(std::move(state)), ports_(std::move(ports)) {
  recorder_ = std::make_unique<Recorder>(RecorderPorts{
      *ports_.engine, *store_, *state_, *ports_.events, *ports_.dock, *ports_.notifier,
      *ports_.meeting, *ports_.uploads, *ports_.clock, *ports_.session_end});
}

note::DraftContext RecorderService::draft_context() {
  return note::DraftContext{*store_, *state_, *ports_.events};
}

bool is_recorder_command(std::string_view command) {
  return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

bool is_synchronous_recorder_command(std::string_view command) {
  return command == "recorder_sessions" || command == "recorder_resolve";
}

tev::Result<StartOptions, std::string> parse_start_options(const json& value) {
  if (auto shape = record_shape(value, "struct StartOptions", 2); !shape) {
    return tev::fail(shape.error());
  }
  StartOptions options;
  if (const json* title = member(value, "title", 0); title && !title->is_null()) {
    if (!title->is_string()) return tev::fail(invalid_type(*title, "a string"));
    options.title = title->get<std::string>();
  }
  if (const json* system = member(value, "captureSystem", 1); system && !system->is_null()) {
    if (!system->is_boolean()) return tev::fail(invalid_type(*system, "a boolean"));
    options.capture_system = system->get<bool>();
  }
  return options;
}

tev::Result<note::Draft, std::string> parse_draft(const json& value) {
  if (auto shape = record_shape(value, "struct Draft", 5); !shape) return tev::fail(shape.error());
  note::Draft draft;
  std::string error;
  const auto text = [&](const char* key, std::size_t index, std::optional<std::string>& out) {
    const json* item = member(value, key, index);
    if (item == nullptr || item->is_null()) return true;
    if (!item->is_string()) {
      error = invalid_type(*item, "a string");
      return false;
    }
    out = item->get<std::string>();
    return true;
  };
  if (!text("sessionId", 0, draft.session_id) || !text("title", 1, draft.title) ||
      !text("userNotes", 3, draft.user_notes)) {
    return tev::fail(error);
  }
  if (const json* folder = member(value, "folderId", 2)) {
    if (folder->is_null()) {
      draft.folder_id = std::optional<std::string>();
    } else if (folder->is_string()) {
      draft.folder_id = folder->get<std::string>();
    } else {
      return tev::fail(invalid_type(*folder, "a string"));
    }
  }
  if (const json* event = member(value, "calendarEvent", 4)) draft.calendar_event = *event;
  return draft;
}

CommandAnswer run_recorder_command(RecorderService& service, std::string_view command,
                                   const json& args, const std::string& window_label,
                                   const std::vector<std::string>& repeated_keys) {
  Recorder& recorder = service.recorder();
  const json no_args = json::object();
  const json& a = args.is_object() ? args : no_args;
  const auto nothing = [] { return CommandAnswer(ordered_json(nullptr)); };

  if (command == "recorder_status") return status_value(recorder.status_snapshot());
  if (command == "recorder_start") {
    const auto it = a.find("options");
    if (it == a.end()) return bad_argument(command, "options");
    if (auto repeated = repeated_field(repeated_keys, "options")) {
      return bad_argument(command, "options", *repeated);
    }
    const auto options = parse_start_options(*it);
    if (!options) return bad_argument(command, "options", options.error());
    auto started = recorder.start_session(options->title, options->capture_system, false, true);
    if (!started) return rejected(started.error());
    return status_value(started->status);
  }
  if (command == "recorder_pause" || command == "recorder_resume") {
    auto status = command == "recorder_pause" ? recorder.pause() : recorder.resume();
    if (!status) return rejected(status.error());
    return status_value(*status);
  }
  if (command == "recorder_stop") {
    auto stopped = recorder.stop_recording();
    if (!stopped) return rejected(stopped.error());
    return raw(session_compact(*stopped));
  }
  if (command == "recorder_keep_recording") {
    auto kept = recorder.keep_recording();
    if (!kept) return rejected(kept.error());
    return nothing();
  }
  if (command == "recorder_live_transcript") return raw(recorder.live_transcript_json());
  if (command == "recorder_mic_permission") return ordered_json(recorder.mic_permission_word());
  if (command == "recorder_output_is_speakers") return ordered_json(recorder.output_is_speakers());
  if (command == "recorder_sessions") {
    ordered_json list = ordered_json::array();
    for (const auto& session : recorder.sessions()) list.push_back(session_to_json(session));
    return list;
  }
  if (command == "recorder_resolve") {
    std::string session_id;
    std::string action;
    if (!required_text(a, "sessionId", session_id)) return bad_argument(command, "sessionId");
    if (!required_text(a, "action", action)) return bad_argument(command, "action");
    auto resolved = recorder.resolve(session_id, action);
    if (!resolved) return rejected(resolved.error());
    return nothing();
  }
  if (command == "recorder_discard") {
    std::optional<std::string> session_id;
    if (!optional_text(a, "sessionId", session_id)) return bad_argument(command, "sessionId");
    auto discarded = recorder.discard(session_id);
    if (!discarded) return rejected(discarded.error());
    return nothing();
  }
  if (command == "recorder_draft") {
    std::optional<std::string> session_id;
    if (!optional_text(a, "sessionId", session_id)) return bad_argument(command, "sessionId");
    auto payload = note::read_draft(service.draft_context(), session_id);
    if (!payload) return rejected(payload.error());
    return raw(*payload);
  }
  if (command == "recorder_set_draft") {
    const auto it = a.find("draft");
    if (it == a.end()) return bad_argument(command, "draft");
    if (auto repeated = repeated_field(repeated_keys, "draft")) {
      return bad_argument(command, "draft", *repeated);
    }
    const auto draft = parse_draft(*it);
    if (!draft) return bad_argument(command, "draft", draft.error());
    auto saved = note::set_draft(service.draft_context(), *draft, window_label);
    if (!saved) return rejected(saved.error());
    return nothing();
  }
  if (command == "recorder_add_attachments") {
    std::optional<std::string> session_id;
    if (!optional_text(a, "sessionId", session_id)) return bad_argument(command, "sessionId");
    auto payload = note::add_attachments(service.draft_context(), service.picker(), session_id);
    if (!payload) return rejected(payload.error());
    return raw(*payload);
  }
  if (command == "recorder_remove_attachment") {
    std::optional<std::string> session_id;
    std::string attachment_id;
    if (!optional_text(a, "sessionId", session_id)) return bad_argument(command, "sessionId");
    if (!required_text(a, "attachmentId", attachment_id)) {
      return bad_argument(command, "attachmentId");
    }
    auto payload = note::remove_attachment(service.draft_context(), session_id, attachment_id);
    if (!payload) return rejected(payload.error());
    return raw(*payload);
  }
  return bad_argument(command, "");
}

}  // namespace tev_desktop_lib::recorder
