#pragma once

#include <optional>
#include <string>

#include "recorder/ports.h"
#include "recorder/session.h"

namespace tev_desktop_lib::note {

// Whether a draft still takes changes.
enum class DraftState { Editable, Final };

// The draft of one session as the pages see it: {"sessionId","startedAt","title","folderId",
// "userNotes","calendarEvent","attachments","origin","editable","meetingId"}, compact, in this
// order. "origin" is the label of the window whose change caused the event, null otherwise.
// "editable" false tells the pages, before anyone types, that changes would be refused;
// "meetingId" names the meeting whose page then holds the notes (null until it exists).
[[nodiscard]] std::string draft_payload(const recorder::Session& session,
                                        const std::optional<std::string>& origin, DraftState state);

// Emits "recorder://draft" with the session's draft payload.
void emit_recorder_draft(recorder::EventSink& events, const recorder::Session& session,
                         const std::optional<std::string>& origin, DraftState state);

}  // namespace tev_desktop_lib::note
