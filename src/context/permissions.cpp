#include "context/permissions.h"

#include <algorithm>
#include <array>

#include "context/application_context.h"

namespace tev_desktop_lib::context {

namespace {

constexpr bool kMain = true;
constexpr bool kDock = true;
constexpr bool kNo = false;

constexpr std::array<PermissionRule, 45> kTable{{
    {"app_config", kMain, kNo},
    {"app_notifications_request", kMain, kNo},
    {"app_notifications_status", kMain, kNo},
    {"app_notify_notes_ready", kMain, kNo},
    {"app_update_check", kMain, kNo},
    {"app_update_install", kMain, kNo},
    {"app_update_status", kMain, kNo},
    {"auth_access_token", kMain, kNo},
    {"auth_has_session", kMain, kNo},
    {"auth_oauth_cancel", kMain, kNo},
    {"auth_oauth_start", kMain, kNo},
    {"auth_refresh", kMain, kNo},
    {"auth_sign_out", kMain, kNo},
    {"auth_verify_otp", kMain, kNo},
    {"calendar_events", kMain, kDock},
    {"dock_hide", kNo, kDock},
    {"dock_open_note", kNo, kDock},
    {"dock_set_expanded", kNo, kDock},
    {"meeting_respond", kMain, kDock},
    {"meeting_set_self_audio", kMain, kNo},
    {"meeting_settings_get", kMain, kNo},
    {"meeting_settings_set", kMain, kNo},
    {"meeting_status", kMain, kDock},
    {"plugin:event|listen", kMain, kDock},
    {"plugin:event|unlisten", kMain, kDock},
    {"plugin:window|internal_toggle_maximize", kMain, kNo},
    {"plugin:window|set_theme", kMain, kNo},
    {"plugin:window|start_dragging", kMain, kDock},
    {"recorder_add_attachments", kMain, kDock},
    {"recorder_discard", kMain, kDock},
    {"recorder_draft", kMain, kDock},
    {"recorder_keep_recording", kMain, kDock},
    {"recorder_live_transcript", kMain, kDock},
    {"recorder_mic_permission", kMain, kNo},
    {"recorder_output_is_speakers", kMain, kNo},
    {"recorder_pause", kMain, kDock},
    {"recorder_remove_attachment", kMain, kDock},
    {"recorder_resolve", kMain, kNo},
    {"recorder_resume", kMain, kDock},
    {"recorder_sessions", kMain, kNo},
    {"recorder_set_draft", kMain, kDock},
    {"recorder_start", kMain, kNo},
    {"recorder_status", kMain, kDock},
    {"recorder_stop", kMain, kDock},
    {"save_file", kMain, kNo},
}};

static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                             [](const PermissionRule& a, const PermissionRule& b) {
                               return a.command < b.command;
                             }));

bool equals_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const PermissionRule> permission_table() { return kTable; }

bool is_app_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  if (!equals_ascii_case(url.substr(0, scheme_end), kAppScheme)) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // Anything but the bare host (user info, a port, another host) is a different origin.
  return equals_ascii_case(authority, kAppHost);
}

bool command_allowed(std::string_view window_label, std::string_view url,
                     std::string_view command) {
  const auto found = std::lower_bound(
      kTable.begin(), kTable.end(), command,
      [](const PermissionRule& rule, std::string_view name) { return rule.command < name; });
  if (found == kTable.end() || found->command != command) return false;
  if (!is_app_origin(url)) return false;
  if (window_label == "main") return found->main;
  if (window_label == "dock") return found->dock;
  return false;
}

}  // namespace tev_desktop_lib::context
