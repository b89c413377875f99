#pragma once

#include <optional>
#include <string>

#include "recorder/ports.h"
#include "recorder/session.h"

namespace tev_desktop_lib::note {

// The draft of one session as the pages see it: {"sessionId","startedAt","title","folderId",
// "userNotes","calendarEvent","attachments","origin"}, compact, in this order. "origin" is the
// label of the window whose change caused the event, null otherwise.
[[nodiscard]] std::string draft_payload(const recorder::Session& session,
                                        const std::optional<std::string>& origin);

// Emits "recorder://draft" with the session's draft payload.
void emit_recorder_draft(recorder::EventSink& events, const recorder::Session& session,
                         const std::optional<std::string>& origin);

}  // namespace tev_desktop_lib::note
