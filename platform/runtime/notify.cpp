#include "platform/runtime/notify.h"

#include <asio/this_coro.hpp>

#include <algorithm>

namespace tev::runtime {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  if (!detail::resume_first(waiters_, true)) permit_ = true;
}

bool Notify::take_permit() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

Task<void> Notify::notified() {
  if (take_permit()) co_return;
  auto wait = detail::suspend<bool>([this](detail::WaiterPtr<bool> waiter) {
    std::lock_guard lock(mutex_);
    if (std::exchange(permit_, false)) {
      waiter->claim();
      waiter->resume(true);
    } else {
      waiters_.push_back(std::move(waiter));
    }
  });
  co_await std::move(wait);
}

Task<bool> Notify::notified_for(std::chrono::nanoseconds timeout) {
  if (take_permit()) co_return true;
  auto executor = co_await asio::this_coro::executor;
  detail::Deadline deadline;
  // `deadline` is set under mutex_, so no notify_one() can resume this frame before it is stored.
  auto wait =
      detail::suspend<bool>([this, executor, timeout, &deadline](detail::WaiterPtr<bool> waiter) {
        std::lock_guard lock(mutex_);
        if (std::exchange(permit_, false)) {
          waiter->claim();
          waiter->resume(true);
          return;
        }
        waiters_.push_back(waiter);
        deadline = detail::Deadline(executor, timeout, [this, waiter] {
          if (!waiter->claim()) return;
          {
            std::lock_guard lock(mutex_);
            waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
          }
          waiter->resume(false);
        });
      });
  const bool notified = co_await std::move(wait);
  deadline.cancel();
  co_return notified;
}

}  // namespace tev::runtime
