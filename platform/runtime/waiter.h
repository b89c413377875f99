#pragma once

// Building blocks shared by the run time's channels, mutex and notification: a suspended
// coroutine as a queue entry that is resumed at most once, by whoever claims it first.
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace tev::runtime::detail {

// One coroutine suspended on a primitive, waiting for a value of type R. Completing a wait and
// its deadline race for it: both call claim() and only the winner calls resume().
template <class R>
class Waiter {
 public:
  virtual ~Waiter() = default;

  // True for exactly one caller over the waiter's life.
  bool claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

  // Resumes the coroutine on its own executor (never inline, so a primitive may call this while
  // it holds its own lock). Only after a successful claim(), and once.
  virtual void resume(R result) = 0;

 private:
  std::atomic<bool> claimed_{false};
};

template <class R, class Handler>
class HandlerWaiter final : public Waiter<R> {
 public:
  explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

  void resume(R result) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
  }

 private:
  Handler handler_;
};

template <class R>
using WaiterPtr = std::shared_ptr<Waiter<R>>;

// Resumes the first waiter of the queue that can still be claimed (one whose deadline has not
// taken it), dropping those passed over; false when none is left. The caller holds the lock
// that guards the queue.
template <class R, class Queue>
bool resume_first(Queue& waiters, R result) {
  while (!waiters.empty()) {
    auto next = std::move(waiters.front());
    waiters.pop_front();
    if (next->claim()) {
      next->resume(std::move(result));
      return true;
    }
  }
  return false;
}

// Suspends the calling coroutine and hands its waiter to `enqueue`, which runs once the coroutine
// is suspended; the coroutine continues with the value given to resume().
template <class R, class Enqueue>
asio::awaitable<R> suspend(Enqueue enqueue) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [enqueue = std::move(enqueue)](auto handler) mutable {
        using Handler = decltype(handler);
        enqueue(WaiterPtr<R>(std::make_shared<HandlerWaiter<R, Handler>>(std::move(handler))));
      },
      asio::use_awaitable);
}

// A timer that runs `on_expiry` on `executor` after `timeout` unless cancelled first. Safe to
// cancel from any thread; cancelling after expiry does nothing.
class Deadline {
 public:
  Deadline() = default;
  Deadline(asio::any_io_executor executor, std::chrono::nanoseconds timeout,
           std::function<void()> on_expiry);

  void cancel() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tev::runtime::detail
