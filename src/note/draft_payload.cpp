#include "note/draft_payload.h"

#include <nlohmann/json.hpp>

namespace tev_desktop_lib::note {

std::string draft_payload(const recorder::Session& session,
                          const std::optional<std::string>& origin, DraftState state) {
  using nlohmann::ordered_json;
  ordered_json payload = ordered_json::object();
  payload["sessionId"] = session.id;
  payload["startedAt"] = session.started_at;
  payload["title"] = session.title ? ordered_json(*session.title) : nullptr;
  payload["folderId"] = session.folder_id ? ordered_json(*session.folder_id) : nullptr;
  payload["userNotes"] = session.user_notes.value_or("");
  payload["calendarEvent"] =
      session.calendar_event ? ordered_json(*session.calendar_event) : ordered_json(nullptr);
  payload["attachments"] = ordered_json::array();
  for (const auto& attachment : session.attachments) {
    ordered_json item = ordered_json::object();
    item["id"] = attachment.id;
    item["name"] = attachment.name;
    item["sizeBytes"] = attachment.size_bytes;
    item["contentType"] = attachment.content_type;
    payload["attachments"].push_back(std::move(item));
  }
  payload["origin"] = origin ? ordered_json(*origin) : nullptr;
  payload["editable"] = state == DraftState::Editable;
  payload["meetingId"] = session.meeting_id ? ordered_json(*session.meeting_id) : nullptr;
  return recorder::dump_compact(payload);
}

void emit_recorder_draft(recorder::EventSink& events, const recorder::Session& session,
                         const std::optional<std::string>& origin, DraftState state) {
  events.emit("recorder://draft", draft_payload(session, origin, state));
}

}  // namespace tev_desktop_lib::note
