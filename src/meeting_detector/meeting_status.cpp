#include "meeting_detector/meeting_status.h"

#include <nlohmann/json.hpp>

namespace tev_desktop_lib::meeting_detector {
namespace {

using Json = nlohmann::ordered_json;

Json app_object(const CallApp& app) {
  Json out = Json::object();
  out["id"] = app.id;
  out["name"] = app.name;
  out["browser"] = app.browser;
  return out;
}

Json prompt_object(const MeetingPrompt& prompt) {
  Json out = Json::object();
  out["meetingId"] = prompt.meetingId;
  out["appId"] = prompt.appId;
  out["appName"] = prompt.appName;
  out["browser"] = prompt.browser;
  out["firstRun"] = prompt.firstRun;
  out["needsPermission"] = prompt.needsPermission;
  return out;
}

// Names and ids come from the catalog and from our own UUIDs; a text that is somehow not UTF-8
// is replaced rather than dropping the event.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

const char* microphone_word(std::int32_t permission) {
  if (permission == 2) return "granted";
  if (permission == 1) return "denied";
  return "undetermined";
}

MeetingStatus build_meeting_status(const lib::MeetingFields& fields,
                                   const std::optional<ActiveRecordingInfo>& active,
                                   std::int32_t mic_permission) {
  MeetingStatus status;
  status.enabled = detection_enabled(fields.settings);
  status.signedIn = fields.signed_in;
  status.phase = phase_word(fields.detection);
  status.app = followed_app(fields.detection);
  if (fields.call) {
    status.meetingId = fields.call->meeting_id;
    status.prompt = fields.call->prompt;
    status.recording =
        fields.call->session_id && active && *fields.call->session_id == active->session_id;
  }
  status.microphone = microphone_word(mic_permission);
  return status;
}

std::string status_json(const MeetingStatus& status) {
  Json out = Json::object();
  out["enabled"] = status.enabled;
  out["signedIn"] = status.signedIn;
  out["phase"] = status.phase;
  out["app"] = status.app ? app_object(*status.app) : Json(nullptr);
  out["meetingId"] = status.meetingId ? Json(*status.meetingId) : Json(nullptr);
  out["recording"] = status.recording;
  out["prompt"] = status.prompt ? prompt_object(*status.prompt) : Json(nullptr);
  out["microphone"] = status.microphone;
  return dump(out);
}

std::string prompt_json(const MeetingPrompt& prompt) { return dump(prompt_object(prompt)); }

std::string detected_json(const std::string& meeting_id, const CallApp& app, DetectionMode mode) {
  Json out = Json::object();
  out["meetingId"] = meeting_id;
  out["appId"] = app.id;
  out["appName"] = app.name;
  out["browser"] = app.browser;
  out["mode"] = detection_mode_json(mode);
  return dump(out);
}

std::string started_json(const StartedEvent& started) {
  Json out = Json::object();
  out["meetingId"] = started.meeting_id;
  out["appId"] = started.app.id;
  out["appName"] = started.app.name;
  out["browser"] = started.app.browser;
  out["sessionId"] = started.session_id;
  out["auto"] = started.automatic;
  out["firstRun"] = started.first_run;
  return dump(out);
}

std::string ended_json(const std::string& meeting_id, const CallApp& app, bool stopped) {
  Json out = Json::object();
  out["meetingId"] = meeting_id;
  out["appId"] = app.id;
  out["appName"] = app.name;
  out["stopped"] = stopped;
  return dump(out);
}

}  // namespace tev_desktop_lib::meeting_detector
