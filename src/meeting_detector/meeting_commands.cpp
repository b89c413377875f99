#include "meeting_detector/meeting_commands.h"

#include "meeting_detector/meeting_detector.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

using lib::Answer;
using lib::ArgKind;
using lib::Call;
using lib::Presence;

Answer missing_state() {
  return tl::unexpected(nlohmann::ordered_json("state not managed: meeting detection"));
}

tev::runtime::Task<Answer> settings_get(Call call) {
  auto detector = call.app().state<MeetingDetector>();
  if (!detector) co_return missing_state();
  co_return detector->settings_get();
}

tev::runtime::Task<Answer> settings_set(Call call) {
  auto detector = call.app().state<MeetingDetector>();
  if (!detector) co_return missing_state();
  nlohmann::json patch = call.arg("patch");
  auto answer = co_await detector->settings_set(std::move(patch));
  co_return answer;
}

tev::runtime::Task<Answer> status(Call call) {
  auto detector = call.app().state<MeetingDetector>();
  if (!detector) co_return missing_state();
  co_return detector->status();
}

tev::runtime::Task<Answer> set_self_audio(Call call) {
  auto detector = call.app().state<MeetingDetector>();
  if (!detector) co_return missing_state();
  detector->set_self_audio(call.arg("active").get<bool>());
  co_return nlohmann::ordered_json(nullptr);
}

tev::runtime::Task<Answer> respond(Call call) {
  auto detector = call.app().state<MeetingDetector>();
  if (!detector) co_return missing_state();
  std::string meeting_id = call.arg("meetingId").get<std::string>();
  std::string action = call.arg("action").get<std::string>();
  auto answer = co_await detector->respond(std::move(meeting_id), std::move(action));
  co_return answer;
}

}  // namespace

void register_meeting_commands(lib::CommandTable& table) {
  table.add_async("meeting_settings_get", {}, settings_get);
  table.add_async("meeting_settings_set", {{"patch", ArgKind::Object, Presence::Required}},
                  settings_set);
  table.add_async("meeting_status", {}, status);
  table.add_async("meeting_set_self_audio", {{"active", ArgKind::Bool, Presence::Required}},
                  set_self_audio);
  table.add_async("meeting_respond",
                  {{"meetingId", ArgKind::String, Presence::Required},
                   {"action", ArgKind::String, Presence::Required}},
                  respond);
}

}  // namespace tev_desktop_lib::meeting_detector
