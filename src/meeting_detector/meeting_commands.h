#pragma once

#include "lib/dispatch.h"

namespace tev_desktop_lib::meeting_detector {

// The five meeting commands, asynchronous, each finding the managed MeetingDetector:
// meeting_settings_get, meeting_settings_set {"patch"}, meeting_status,
// meeting_set_self_audio {"active"}, meeting_respond {"meetingId", "action"}.
void register_meeting_commands(lib::CommandTable& table);

}  // namespace tev_desktop_lib::meeting_detector
