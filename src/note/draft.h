#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "note/draft_payload.h"
#include "platform/base/result.h"
#include "recorder/ports.h"
#include "recorder/recorder_error.h"
#include "recorder/recorder_state.h"
#include "recorder/session.h"
#include "recorder/session_store.h"

namespace tev_desktop_lib::note {

inline constexpr std::size_t kMaxTitleChars = 255;
inline constexpr std::size_t kMaxNotesChars = 20'000;

// A change of a session's draft. Absent members leave the stored value alone.
struct Draft {
  std::optional<std::string> session_id = std::nullopt;  // absent or null: the active recording
  std::optional<std::string> title = std::nullopt;       // absent or null: unchanged
  std::optional<std::optional<std::string>> folder_id =
      std::nullopt;                                             // absent: unchanged; null: cleared
  std::optional<std::string> user_notes = std::nullopt;         // absent or null: unchanged
  std::optional<nlohmann::json> calendar_event = std::nullopt;  // absent: unchanged; null: unlinked
};

// What the draft commands work with.
struct DraftContext {
  const recorder::SessionStore& store;
  recorder::RecorderState& state;
  recorder::EventSink& events;
};

// The given id, or the active recording's; "not_recording" when neither exists.
[[nodiscard]] tev::Result<std::string, recorder::RecorderError> draft_session_id(
    recorder::RecorderState& state, const std::optional<std::string>& session_id);

// The session a draft command works on: "not_recording" or "not_found".
[[nodiscard]] tev::Result<recorder::Session, recorder::RecorderError> session_for_draft(
    const DraftContext& context, const std::optional<std::string>& session_id);

// True once the draft no longer changes: its meeting exists (or the upload is done), or the
// meeting is being created from it right now. A session the upload has taken but not yet created
// a meeting for stays editable: the create sends the record as it is when it goes. Inside
// `SessionStore::update` the answer holds for the whole change.
[[nodiscard]] bool draft_is_final(const recorder::SessionStore& store,
                                  const recorder::Session& session);
[[nodiscard]] DraftState draft_state(const recorder::SessionStore& store,
                                     const recorder::Session& session);

// The allowed members of a linked calendar event, keys ascending.
[[nodiscard]] nlohmann::json reduce_calendar_event(const nlohmann::json& event);

// Applies a draft to a record (trimming, limits, validation), without saving.
void apply_draft(const Draft& draft, recorder::Session& session);

// `recorder_draft`: the draft payload with "origin" null.
[[nodiscard]] tev::Result<std::string, recorder::RecorderError> read_draft(
    const DraftContext& context, const std::optional<std::string>& session_id);

// `recorder_set_draft`: saves the change and emits "recorder://draft" with the window's label;
// "draft_final" when the draft was already sent with the recording.
[[nodiscard]] tev::Result<void, recorder::RecorderError> set_draft(const DraftContext& context,
                                                                   const Draft& draft,
                                                                   const std::string& origin);

}  // namespace tev_desktop_lib::note
