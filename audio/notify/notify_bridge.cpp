// The audio module's notification entry points, on the desktop's notification server.
//
// Linux has no per-application notification permission: notifications are "authorised" (2)
// whenever a notification server answers on the session bus, and "cannot be used" (3) when none
// does. A click is reported for the notification's default action only.
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/core/utf8.h"
#include "audio/notify/notify_text.h"
#include "platform/notifications/notifications.h"
#include "tev_audio.h"

namespace TevAudio {
namespace {

constexpr std::size_t kMaxTitleCharacters = 120;
constexpr std::size_t kMaxBodyCharacters = 240;
constexpr auto kServerTimeout = std::chrono::seconds(5);

enum : int32_t {
  kAuthorized = 2,
  kUnusable = 3,
};
enum : int32_t {
  kPosted = 0,
  kInvalidArguments = 2,
  kPostUnusable = 3,
  kPostRefused = 4,
};

// Created on first use and deliberately never destroyed: its thread must outlive every caller,
// including clean-up that runs while the process exits.
tev::notifications::Notifier& notifier() {
  static tev::notifications::Notifier& instance =
      *tev::notifications::make_dbus_notifier("Tev", kServerTimeout).release();
  return instance;
}

struct ClickSlot {
  std::mutex lock;
  void (*handler)(const char*) = nullptr;
};

ClickSlot& clickSlot() {
  static ClickSlot slot;  // trivially destructible: safe during exit
  return slot;
}

void deliverClick(const std::string& identifier) {
  void (*handler)(const char*) = nullptr;
  {
    ClickSlot& slot = clickSlot();
    std::lock_guard guard(slot.lock);
    handler = slot.handler;
  }
  // Called after the lock is released, so the handler may replace itself.
  if (handler) handler(identifier.c_str());
}

int32_t authorizationCode() {
  return notifier().access() == tev::notifications::Access::Authorized ? kAuthorized : kUnusable;
}

}  // namespace
}  // namespace TevAudio

extern "C" {

int32_t tev_notify_authorization(void) { return TevAudio::authorizationCode(); }

// Nobody is asked on Linux, so a request answers what the status already is.
int32_t tev_notify_request_authorization(void) { return TevAudio::authorizationCode(); }

int32_t tev_notify_post(const char* identifier, const char* title, const char* body) {
  using namespace TevAudio;
  if (!identifier || !title) return kInvalidArguments;
  const std::string_view id(identifier);
  const std::string_view rawTitle(title);
  if (id.empty() || rawTitle.empty() || !isValidUtf8(id) || !isValidUtf8(rawTitle)) {
    return kInvalidArguments;
  }
  if (!isValidNotificationIdentifier(id)) return kInvalidArguments;
  const std::string shownTitle = trimmedAndCut(rawTitle, kMaxTitleCharacters);
  if (shownTitle.empty()) return kInvalidArguments;
  std::string_view rawBody = body ? std::string_view(body) : std::string_view();
  if (!isValidUtf8(rawBody)) rawBody = {};
  const std::string shownBody = trimmedAndCut(rawBody, kMaxBodyCharacters);

  if (authorizationCode() != kAuthorized) return kPostUnusable;
  const auto posted = notifier().post(id, shownTitle, shownBody);
  if (posted) return kPosted;
  return posted.error() == tev::notifications::NotifyError::Unavailable ? kPostUnusable
                                                                        : kPostRefused;
}

void tev_notify_set_click_handler(void (*handler)(const char*)) {
  using namespace TevAudio;
  {
    ClickSlot& slot = clickSlot();
    std::lock_guard guard(slot.lock);
    slot.handler = handler;
  }
  // Listening costs nothing without a server, and a server that starts later is still heard.
  notifier().set_click_listener(&deliverClick);
}

}  // extern "C"
