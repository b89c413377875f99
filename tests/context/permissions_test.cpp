#include "context/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace tev_desktop_lib::context {
namespace {

constexpr const char* kPage = "tev://localhost/index.html";
constexpr const char* kDockPage = "tev://localhost/dock.html";

struct Case {
  const char* label;
  const char* url;
  const char* command;
  bool allowed;
};

constexpr Case kCases[] = {
    // The dock's own commands belong to the dock alone.
    {"main", kPage, "dock_hide", false},
    {"main", kPage, "dock_open_note", false},
    {"main", kPage, "dock_set_expanded", false},
    {"dock", kDockPage, "dock_hide", true},
    {"dock", kDockPage, "dock_open_note", true},
    {"dock", kDockPage, "dock_set_expanded", true},
    // The main window's commands are refused to the dock.
    {"dock", kDockPage, "recorder_start", false},
    {"dock", kDockPage, "save_file", false},
    {"dock", kDockPage, "recorder_resolve", false},
    {"dock", kDockPage, "recorder_sessions", false},
    {"dock", kDockPage, "recorder_mic_permission", false},
    {"dock", kDockPage, "recorder_output_is_speakers", false},
    {"dock", kDockPage, "meeting_settings_get", false},
    {"dock", kDockPage, "meeting_settings_set", false},
    {"dock", kDockPage, "meeting_set_self_audio", false},
    {"dock", kDockPage, "app_config", false},
    {"dock", kDockPage, "app_update_check", false},
    {"dock", kDockPage, "app_update_install", false},
    {"dock", kDockPage, "app_update_status", false},
    {"dock", kDockPage, "app_notify_notes_ready", false},
    {"dock", kDockPage, "app_notifications_status", false},
    {"dock", kDockPage, "app_notifications_request", false},
    {"dock", kDockPage, "auth_access_token", false},
    {"dock", kDockPage, "auth_has_session", false},
    {"dock", kDockPage, "auth_oauth_cancel", false},
    {"dock", kDockPage, "auth_oauth_start", false},
    {"dock", kDockPage, "auth_refresh", false},
    {"dock", kDockPage, "auth_sign_out", false},
    {"dock", kDockPage, "auth_verify_otp", false},
    {"main", kPage, "recorder_start", true},
    {"main", kPage, "save_file", true},
    {"main", kPage, "app_config", true},
    {"main", kPage, "auth_sign_out", true},
    // Following and steering a running recording works from both.
    {"dock", kDockPage, "recorder_stop", true},
    {"dock", kDockPage, "recorder_pause", true},
    {"dock", kDockPage, "recorder_resume", true},
    {"dock", kDockPage, "recorder_discard", true},
    {"dock", kDockPage, "recorder_keep_recording", true},
    {"dock", kDockPage, "recorder_status", true},
    {"dock", kDockPage, "recorder_draft", true},
    {"dock", kDockPage, "recorder_set_draft", true},
    {"dock", kDockPage, "recorder_add_attachments", true},
    {"dock", kDockPage, "recorder_remove_attachment", true},
    {"dock", kDockPage, "recorder_live_transcript", true},
    {"dock", kDockPage, "calendar_events", true},
    {"dock", kDockPage, "meeting_status", true},
    {"dock", kDockPage, "meeting_respond", true},
    {"main", kPage, "recorder_stop", true},
    {"main", kPage, "meeting_respond", true},
    // The shell's own operations: both listen and drag; only main maximises and sets its theme.
    {"main", kPage, "plugin:event|listen", true},
    {"dock", kDockPage, "plugin:event|listen", true},
    {"dock", kDockPage, "plugin:event|unlisten", true},
    {"dock", kDockPage, "plugin:window|start_dragging", true},
    {"main", kPage, "plugin:window|internal_toggle_maximize", true},
    {"main", kPage, "plugin:window|set_theme", true},
    {"dock", kDockPage, "plugin:window|internal_toggle_maximize", false},
    {"dock", kDockPage, "plugin:window|set_theme", false},
    // Pages listen to events but never send them; other shell commands are not granted.
    {"main", kPage, "plugin:event|emit", false},
    {"main", kPage, "plugin:event|emit_to", false},
    {"dock", kDockPage, "plugin:event|emit", false},
    {"dock", kDockPage, "plugin:event|emit_to", false},
    {"main", kPage, "plugin:window|close", false},
    {"main", kPage, "plugin:updater|check", false},
    // Names match exactly.
    {"main", kPage, "App_config", false},
    {"main", kPage, "app_config ", false},
    {"main", kPage, "", false},
    {"dock", kDockPage, "DOCK_HIDE", false},
    // Only the two known labels, matched exactly.
    {"Main", kPage, "app_config", false},
    {"main2", kPage, "app_config", false},
    {"", kPage, "recorder_status", false},
    {"settings", kPage, "recorder_status", false},
    // Only pages of the app origin call anything, whatever the window.
    {"main", "tev://localhost", "app_config", true},
    {"main", "tev://localhost/meetings/3f1c?tab=notes#top", "app_config", true},
    {"main", "TEV://LocalHost/index.html", "app_config", true},
    {"main", "https://localhost/index.html", "app_config", false},
    {"main", "http://localhost:5173/", "app_config", false},
    {"main", "https://api.tevlumen.ai/", "app_config", false},
    {"main", "tev://localhost.evil.example/", "app_config", false},
    {"main", "tev://evil.example/", "app_config", false},
    {"main", "tev://user@localhost/", "app_config", false},
    {"main", "tev://localhost@evil.example/", "app_config", false},
    {"main", "tev://localhost:8080/", "app_config", false},
    {"main", "tev:localhost/index.html", "app_config", false},
    {"main", "about:blank", "app_config", false},
    {"main", "", "app_config", false},
    {"dock", "file:///tmp/dock.html", "recorder_stop", false},
    {"dock", "ipc://localhost/recorder_stop", "recorder_stop", false},
};

TEST(CommandPermissions, DecidesByLabelOriginAndCommand) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.label) + " | " + c.url + " | " + c.command);
    EXPECT_EQ(command_allowed(c.label, c.url, c.command), c.allowed);
  }
}

TEST(CommandPermissions, GrantsAsManyCommandsAsEachCapabilityNames) {
  int main_grants = 0;
  int dock_grants = 0;
  int shell_operations = 0;
  for (const auto& rule : permission_table()) {
    EXPECT_TRUE(rule.main || rule.dock) << rule.command << " is granted to nobody";
    main_grants += rule.main ? 1 : 0;
    dock_grants += rule.dock ? 1 : 0;
    shell_operations += rule.command.starts_with("plugin:") ? 1 : 0;
    EXPECT_TRUE(command_allowed(rule.main ? "main" : "dock", kPage, rule.command));
  }
  EXPECT_EQ(permission_table().size(), 45u);
  EXPECT_EQ(shell_operations, 5);
  EXPECT_EQ(main_grants, 37 + 5);
  EXPECT_EQ(dock_grants, 17 + 3);
}

}  // namespace
}  // namespace tev_desktop_lib::context
