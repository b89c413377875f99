#pragma once

// The shell's side of user notifications: the one posting routine, the identifiers that tie a
// notification to what a click on it opens, and the decisions behind the notification commands.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tev::webview {
class AppHandle;
}

namespace tev_desktop_lib::notify {

inline constexpr std::size_t kNotifiedMeetingsLimit = 32;
inline constexpr std::size_t kMaxNotesTitleCharacters = 120;

// The one way anything posts a notification. Blocks until the notification server answers, so
// never call it on the main thread. False when a text holds a NUL or posting failed.
bool post_notification(std::string_view identifier, std::string_view title, std::string_view body);

// One notification as it is posted.
struct Notice {
  std::string identifier;
  std::string title;
  std::string body;
};

// "Tev is taking notes" for a recording that meeting detection started by itself.
[[nodiscard]] Notice taking_notes_notice(std::string_view app_display_name,
                                         std::string_view session_id);
bool post_taking_notes(std::string_view app_display_name, std::string_view session_id);

// "authorized", "denied", "undetermined" or "unavailable" for an authorization code.
[[nodiscard]] std::string_view authorization_word(std::int32_t code);

// A UUID in one of the forms 32 hex digits, 8-4-4-4-12, or 8-4-4-4-12 in braces (either case),
// written hyphenated in lower case.
[[nodiscard]] std::optional<std::string> canonical_uuid(std::string_view text);

// What the notes-ready command posts, decided under the meeting state's lock: nothing when the
// meeting was announced among the last 32 (the id is remembered either way).
struct NotesReady {
  std::string identifier;  // "notes-ready.<id>"
  std::string body;        // the trimmed title, or "Your notes are ready."
};
// Updates `notified` (oldest first); answers none when this meeting was already announced.
[[nodiscard]] std::optional<NotesReady> plan_notes_ready(std::deque<std::string>& notified,
                                                         const std::string& canonical_id,
                                                         const std::optional<std::string>& title);

// The page path a click on this identifier opens, or none when the click is to be ignored.
[[nodiscard]] std::optional<std::string> click_path(const char* identifier);

// The set-once application slot the click handler uses. Answers true when this call filled it,
// which is when the handler is to be registered with the audio module.
bool store_click_app(tev::webview::AppHandle& app);
// The application is ending: later clicks are ignored. Returns once no click is using the
// application any more. The slot is not filled again.
void release_click_app();

// Registered with the audio module: brings the main window forward (made again when it was
// closed) on the clicked notification's page.
extern "C" void on_notification_click(const char* identifier);

}  // namespace tev_desktop_lib::notify
