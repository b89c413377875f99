#include "platform/runtime/async_mutex.h"

namespace tev::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->unlock();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (owner_) owner_->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  auto wait = detail::suspend<bool>([this](detail::WaiterPtr<bool> waiter) {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      waiter->claim();
      waiter->resume(true);
    } else {
      waiters_.push_back(std::move(waiter));
    }
  });
  co_await std::move(wait);
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  // When a waiter is resumed the mutex stays locked: it now belongs to that waiter.
  if (!detail::resume_first(waiters_, true)) locked_ = false;
}

}  // namespace tev::runtime
