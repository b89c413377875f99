#include "note/draft.h"

#include <array>

#include "note/draft_payload.h"
#include "recorder/session_id.h"
#include "recorder/text.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::note {
namespace {

using recorder::RecorderError;
using recorder::Session;
using recorder::SessionStatus;

constexpr std::array<const char*, 7> kCalendarKeys = {"provider", "id",        "title",   "start",
                                                      "end",      "attendees", "join_url"};
constexpr std::size_t kMaxEventIdBytes = 512;
constexpr std::size_t kMaxEventBytes = 8192;

bool event_is_acceptable(const nlohmann::json& event) {
  const auto id = event.find("id");
  if (id == event.end() || !id->is_string()) return false;
  const auto& id_text = id->get_ref<const std::string&>();
  if (id_text.empty() || id_text.size() > kMaxEventIdBytes) return false;
  const auto provider = event.find("provider");
  if (provider == event.end() || !provider->is_string()) return false;
  if (*provider != "outlook" && *provider != "google") return false;
  return recorder::dump_compact(event).size() <= kMaxEventBytes;
}

}  // namespace

tev::Result<std::string, RecorderError> draft_session_id(
    recorder::RecorderState& state, const std::optional<std::string>& session_id) {
  if (session_id) return *session_id;
  std::lock_guard lock(state.current_mutex);
  if (!state.current) return tev::fail(RecorderError::NotRecording);
  return state.current->session_id;
}

tev::Result<Session, RecorderError> session_for_draft(
    const DraftContext& context, const std::optional<std::string>& session_id) {
  auto id = draft_session_id(context.state, session_id);
  if (!id) return tev::fail(id.error());
  auto session = context.store.load(*id);
  if (!session) return tev::fail(RecorderError::NotFound);
  return std::move(*session);
}

bool draft_is_final(const recorder::SessionStore& store, const Session& session) {
  return session.status == SessionStatus::Uploaded || session.meeting_id.has_value() ||
         store.is_being_sent(session.id);
}

DraftState draft_state(const recorder::SessionStore& store, const Session& session) {
  return draft_is_final(store, session) ? DraftState::Final : DraftState::Editable;
}

nlohmann::json reduce_calendar_event(const nlohmann::json& event) {
  nlohmann::json reduced = nlohmann::json::object();
  if (!event.is_object()) return reduced;
  for (const char* key : kCalendarKeys) {
    if (const auto it = event.find(key); it != event.end()) reduced[key] = *it;
  }
  return reduced;
}

void apply_draft(const Draft& draft, Session& session) {
  if (draft.title) session.title = recorder::clean_title(*draft.title, kMaxTitleChars);
  if (draft.folder_id) {
    const auto& folder = *draft.folder_id;
    session.folder_id =
        folder && recorder::is_uuid_text(*folder) ? folder : std::optional<std::string>{};
  }
  if (draft.user_notes)
    session.user_notes = std::string(text::keep_chars(*draft.user_notes, kMaxNotesChars));
  if (draft.calendar_event) {
    if (draft.calendar_event->is_null()) {
      session.calendar_event.reset();
    } else {
      nlohmann::json reduced = reduce_calendar_event(*draft.calendar_event);
      if (event_is_acceptable(reduced)) {
        if (!session.title) {
          if (const auto title = reduced.find("title");
              title != reduced.end() && title->is_string()) {
            session.title =
                std::string(text::keep_chars(title->get_ref<const std::string&>(), kMaxTitleChars));
          }
        }
        session.calendar_event = std::move(reduced);
      } else {
        session.calendar_event.reset();
      }
    }
  }
}

tev::Result<std::string, RecorderError> read_draft(const DraftContext& context,
                                                   const std::optional<std::string>& session_id) {
  auto session = session_for_draft(context, session_id);
  if (!session) return tev::fail(session.error());
  return draft_payload(*session, std::nullopt, draft_state(context.store, *session));
}

tev::Result<void, RecorderError> set_draft(const DraftContext& context, const Draft& draft,
                                           const std::string& origin) {
  auto id = draft_session_id(context.state, draft.session_id);
  if (!id) return tev::fail(id.error());
  bool loaded = false;
  bool final = false;
  // Load, change and save under the session's lock, so an edit and the finish step's or the
  // upload worker's change of the same record never undo each other, and an edit either lands
  // before the meeting's create reads the record or is refused: never kept where nothing sends it.
  auto saved = context.store.update(*id, [&](Session& session) {
    loaded = true;
    final = draft_is_final(context.store, session);
    if (final) return recorder::Change::Keep;
    apply_draft(draft, session);
    return recorder::Change::Save;
  });
  if (!saved) return tev::fail(loaded ? RecorderError::Storage : RecorderError::NotFound);
  if (final) return tev::fail(RecorderError::DraftFinal);
  // Read again as it is sent: a create that began right after this save has already told the
  // pages the draft is final, and this event must not say otherwise.
  emit_recorder_draft(context.events, *saved, origin, draft_state(context.store, *saved));
  return {};
}

}  // namespace tev_desktop_lib::note
