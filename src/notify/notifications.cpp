#include "notify/notifications.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/webview/webview.h"
#include "security/link_policy.h"
#include "tev_audio.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::notify {
namespace {

constexpr std::string_view kNotesReadyKind = "notes-ready";
constexpr std::string_view kTakingNotesKind = "taking-notes";
constexpr std::string_view kStillRecordingKind = "still-recording";

// The application a click goes to. Filled once; emptied when the application ends, so that a
// click arriving on the notification thread from then on never reaches a shell that is gone. A
// click holds the lock while it hands its work to the application.
struct ClickApp {
  std::mutex mutex;
  tev::webview::AppHandle* app = nullptr;
  bool filled = false;
};

ClickApp& click_app() {
  // Never destroyed: a click may arrive while the process's static objects go.
  static ClickApp& slot = *new ClickApp;
  return slot;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool post_notification(std::string_view identifier, std::string_view title, std::string_view body) {
  const auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (has_nul(identifier) || has_nul(title) || has_nul(body)) return false;
  const std::string id(identifier);
  const std::string heading(title);
  const std::string text(body);
  return tev_notify_post(id.c_str(), heading.c_str(), text.c_str()) == 0;
}

Notice taking_notes_notice(std::string_view app_display_name, std::string_view session_id) {
  return Notice{std::string(kTakingNotesKind) + "." + std::string(session_id),
                "Tev is taking notes", std::string(app_display_name) + " call. Open Tev to stop."};
}

bool post_taking_notes(std::string_view app_display_name, std::string_view session_id) {
  const Notice notice = taking_notes_notice(app_display_name, session_id);
  return post_notification(notice.identifier, notice.title, notice.body);
}

std::string_view authorization_word(std::int32_t code) {
  switch (code) {
    case 0:
      return "undetermined";
    case 1:
      return "denied";
    case 2:
      return "authorized";
    default:
      return "unavailable";
  }
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (!is_hex(digits[i])) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    const char c = digits[i];
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::optional<NotesReady> plan_notes_ready(std::deque<std::string>& notified,
                                           const std::string& canonical_id,
                                           const std::optional<std::string>& title) {
  for (const std::string& id : notified) {
    if (id == canonical_id) return std::nullopt;
  }
  while (notified.size() >= kNotifiedMeetingsLimit) notified.pop_front();
  notified.push_back(canonical_id);

  const std::u32string characters = text::decode_utf8_lossy(title.value_or(""));
  std::u32string_view shown = text::trim_white_space(characters);
  shown = shown.substr(0, kMaxNotesTitleCharacters);
  shown = text::trim_white_space(shown);
  std::string body = text::encode_utf8(shown);
  if (body.empty()) body = "Your notes are ready.";
  return NotesReady{std::string(kNotesReadyKind) + "." + canonical_id, std::move(body)};
}

std::optional<std::string> click_path(const char* identifier) {
  if (!identifier) return std::nullopt;
  const std::string_view text(identifier);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, dot);
  const std::string_view id = text.substr(dot + 1);
  if (!canonical_uuid(id)) return std::nullopt;
  if (kind == kNotesReadyKind) {
    std::string lowered(id);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "/meetings/" + lowered;
  }
  if (kind == kTakingNotesKind || kind == kStillRecordingKind) return "/record";
  return std::nullopt;
}

bool store_click_app(tev::webview::AppHandle& app) {
  ClickApp& slot = click_app();
  std::lock_guard lock(slot.mutex);
  if (slot.filled) return false;
  slot.filled = true;
  slot.app = &app;
  return true;
}

void release_click_app() {
  ClickApp& slot = click_app();
  std::lock_guard lock(slot.mutex);
  slot.app = nullptr;
}

extern "C" void on_notification_click(const char* identifier) {
  const auto path = click_path(identifier);
  if (!path) return;
  ClickApp& slot = click_app();
  std::lock_guard lock(slot.mutex);
  if (slot.app) security::show_main_window_at(*slot.app, *path);
}

}  // namespace tev_desktop_lib::notify
