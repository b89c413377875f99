#include "lib/commands.h"

#include "auth/auth_commands.h"
#include "dock/dock_commands.h"
#include "files/save_file_command.h"
#include "lib/app_commands.h"
#include "meeting_detector/meeting_commands.h"
#include "notify/notification_commands.h"
#include "recorder/recorder_command_table.h"
#include "updater/update_commands.h"

namespace tev_desktop_lib::lib {

void register_commands(CommandTable& table) {
  register_app_commands(table);
  updater::register_update_commands(table);
  notify::register_notification_commands(table);
  dock::register_dock_commands(table);
  recorder::register_recorder_commands(table);
  auth::register_auth_commands(table);
  files::register_file_commands(table);
  meeting_detector::register_meeting_commands(table);
  // Further modules register their rows here as their commands arrive.
}

}  // namespace tev_desktop_lib::lib
