#include "notify/notification_commands.h"

#include "lib/meeting_state.h"
#include "notify/notifications.h"
#include "tev_audio.h"

namespace tev_desktop_lib::notify {
namespace {

using lib::Answer;
using lib::Call;
using tev::runtime::Runtime;
using tev::runtime::Task;

// Asking the notification server blocks, so it happens on the pool for long calls; a failed
// or cancelled ask reads as "unavailable".
Task<Answer> authorization(Call, Runtime& runtime, bool request) {
  std::int32_t code = -1;
  try {
    // g++ 12 destroys a capturing lambda written inside a co_await expression twice: the
    // awaitable is made first.
    auto asked = runtime.spawn_blocking([request] {
      return request ? tev_notify_request_authorization() : tev_notify_authorization();
    });
    code = co_await std::move(asked);
  } catch (...) {
    code = -1;
  }
  co_return nlohmann::ordered_json(std::string(authorization_word(code)));
}

Task<Answer> notes_ready(Call call, Runtime& runtime) {
  const auto id = canonical_uuid(call.arg("meetingId").get<std::string>());
  if (!id) co_return tl::unexpected(nlohmann::ordered_json("That isn't a meeting."));
  std::optional<std::string> title;
  if (call.has("title")) title = call.arg("title").get<std::string>();

  std::optional<NotesReady> planned;
  if (const auto meetings = call.app().state<lib::MeetingState>()) {
    planned = meetings->with([&](lib::MeetingFields& fields) {
      return plan_notes_ready(fields.announced_meetings, *id, title);
    });
  } else {
    std::deque<std::string> none;
    planned = plan_notes_ready(none, *id, title);
  }
  if (!planned) co_return nlohmann::ordered_json(false);

  bool posted = false;
  try {
    auto posting = runtime.spawn_blocking([planned = *planned] {
      if (tev_notify_authorization() == 0) (void)tev_notify_request_authorization();
      return post_notification(planned.identifier, "Meeting notes ready", planned.body);
    });
    posted = co_await std::move(posting);
  } catch (...) {
    posted = false;
  }
  co_return nlohmann::ordered_json(posted);
}

}  // namespace

void register_notification_commands(lib::CommandTable& table) {
  Runtime& runtime = table.runtime();
  table.add_async("app_notifications_status", {},
                  [&runtime](Call call) { return authorization(std::move(call), runtime, false); });
  table.add_async("app_notifications_request", {},
                  [&runtime](Call call) { return authorization(std::move(call), runtime, true); });
  table.add_async("app_notify_notes_ready",
                  {{"meetingId", lib::ArgKind::String},
                   {"title", lib::ArgKind::String, lib::Presence::Optional}},
                  [&runtime](Call call) { return notes_ready(std::move(call), runtime); });
}

}  // namespace tev_desktop_lib::notify
