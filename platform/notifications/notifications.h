#pragma once

// The desktop's user notifications, seen as the application needs them: is there anyone to show
// them, show one (an identifier replaces the notification it named before), and hear clicks.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev::notifications {

enum class NotifyError {
  Unavailable,  // no notification server answers in this session
  Refused,      // the server answered the request with an error
  Timeout,      // the server did not answer in time
};

enum class Access {
  Authorized,   // a notification server answers
  Unavailable,  // nobody to show notifications to
};

class Notifier {
 public:
  // Called with the identifier of a notification the person clicked (its default action), on
  // the notifier's own thread. Only clicks on notifications this notifier posted, sent by the
  // notification server itself, arrive here.
  using ClickListener = std::function<void(const std::string& identifier)>;

  virtual ~Notifier() = default;

  // Any thread; blocks for at most the notifier's time-out.
  [[nodiscard]] virtual Access access() = 0;

  // Any thread; blocks until the server confirms or the time-out passes. Title and body are
  // plain text (escaped here when the server reads the body as markup).
  [[nodiscard]] virtual Result<void, NotifyError> post(std::string_view identifier,
                                                       std::string_view title,
                                                       std::string_view body) = 0;

  // Any thread. Replaces the listener; an empty function stops delivery.
  virtual void set_click_listener(ClickListener listener) = 0;
};

// The session bus's org.freedesktop.Notifications. Never fails to construct: a missing bus or
// server shows as Access::Unavailable and NotifyError::Unavailable.
std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name,
                                             std::chrono::milliseconds timeout);

}  // namespace tev::notifications
