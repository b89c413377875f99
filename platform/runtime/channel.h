#pragma once

// Channels between tasks and threads. Sending never blocks and works from any thread (also from
// threads outside the run time); receiving suspends the receiving task.
#include "platform/runtime/task.h"
#include "platform/runtime/waiter.h"

#include <asio/this_coro.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tev::runtime {

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaiterPtr<std::optional<T>> waiter;

  // Resumes the receiver if one waits; answers whether it was resumed. Under `mutex`.
  bool wake_locked() {
    if (!waiter) return false;
    auto waiting = std::move(waiter);
    waiter.reset();
    if (!waiting->claim()) return false;
    waiting->resume(std::move(value));
    value.reset();
    return true;
  }
};

}  // namespace detail

template <class T>
class OneShotReceiver;

// The sending end of a one-shot channel: one value, at most once.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers the value and closes this end. Answers false, dropping the value, when the receiver
  // has gone or this end already sent.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) {
      state->wake_locked();
      return false;
    }
    state->value.emplace(std::move(value));
    state->wake_locked();
    return true;
  }

  // True while the receiving end exists.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    state->wake_locked();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving end of a one-shot channel. One task receives, once.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotReceiver() { close(); }

  // The value, or nothing when the sender went away without sending.
  Task<std::optional<T>> receive() {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      if (state->value || state->sender_gone) {
        return ready(std::exchange(state->value, std::nullopt));
      }
    }
    return detail::suspend<std::optional<T>>([state](detail::WaiterPtr<std::optional<T>> waiter) {
      std::lock_guard lock(state->mutex);
      state->waiter = std::move(waiter);
      if (state->value || state->sender_gone) state->wake_locked();
    });
  }

  struct TimedValue {
    std::optional<T> value;  // nothing when the sender went away or the time ran out
    bool timed_out = false;
  };

  // As receive(), but gives up after `timeout`; this end then counts as gone, so a later send()
  // drops its value and answers false.
  Task<TimedValue> receive_for(std::chrono::nanoseconds timeout) {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      if (state->value || state->sender_gone) {
        co_return TimedValue{std::exchange(state->value, std::nullopt), false};
      }
    }
    auto executor = co_await asio::this_coro::executor;
    detail::Deadline deadline;
    bool expired = false;
    // The deadline touches `expired` only after winning the claim, while this frame is still
    // suspended; `deadline` is set under the state mutex, before any sender can resume us.
    auto wait = detail::suspend<std::optional<T>>([state, executor, timeout, &deadline, &expired](
                                                      detail::WaiterPtr<std::optional<T>> waiter) {
      std::lock_guard lock(state->mutex);
      state->waiter = waiter;
      if (state->value || state->sender_gone) {
        state->wake_locked();
        return;
      }
      deadline = detail::Deadline(executor, timeout, [state, waiter, &expired] {
        std::lock_guard lock(state->mutex);
        if (!waiter->claim()) return;
        state->waiter.reset();
        state->receiver_gone = true;
        expired = true;
        waiter->resume(std::nullopt);
      });
    });
    auto value = co_await std::move(wait);
    deadline.cancel();
    co_return TimedValue{std::move(value), expired};
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  static Task<std::optional<T>> ready(std::optional<T> value) { co_return value; }

  // The state is moved out first so that it outlives the lock on its own mutex even when this
  // end holds the last reference.
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    state->value.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

namespace detail {

template <class T>
struct UnboundedState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
  WaiterPtr<std::optional<T>> waiter;
};

}  // namespace detail

template <class T>
class UnboundedReceiver;

// A sending end of an unbounded channel; copies share the channel. The channel closes when the
// last sending end is gone.
template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) { attach(); }
  UnboundedSender(UnboundedSender&& other) noexcept : state_(std::move(other.state_)) {}
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~UnboundedSender() { detach(); }

  // Queues the value. Answers false, dropping the value, when the receiver has gone.
  bool send(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone) return false;
    if (state_->waiter) {
      auto waiter = std::move(state_->waiter);
      state_->waiter.reset();
      if (waiter->claim()) {
        waiter->resume(std::optional<T>(std::move(value)));
        return true;
      }
    }
    state_->queue.push_back(std::move(value));
    return true;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded_channel();
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> state)
      : state_(std::move(state)) {
    attach();
  }

  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders > 0 || !state_->waiter) return;
    auto waiter = std::move(state_->waiter);
    state_->waiter.reset();
    if (waiter->claim()) waiter->resume(std::nullopt);
  }

  std::shared_ptr<detail::UnboundedState<T>> state_;
};

// The receiving end of an unbounded channel. One task receives at a time.
template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~UnboundedReceiver() { close(); }

  // The next value in sending order, or nothing once every sender is gone and the queue is empty.
  Task<std::optional<T>> receive() {
    auto state = state_;
    return detail::suspend<std::optional<T>>([state](detail::WaiterPtr<std::optional<T>> waiter) {
      std::lock_guard lock(state->mutex);
      if (!state->queue.empty()) {
        waiter->claim();
        T value = std::move(state->queue.front());
        state->queue.pop_front();
        waiter->resume(std::optional<T>(std::move(value)));
      } else if (state->senders == 0) {
        waiter->claim();
        waiter->resume(std::nullopt);
      } else {
        state->waiter = std::move(waiter);
      }
    });
  }

  // The next value if one is queued now.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> unbounded_channel();
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> state)
      : state_(std::move(state)) {}

  // As for the one-shot receiver: the state outlives the lock on its mutex.
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    state->queue.clear();
  }

  std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::UnboundedState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace tev::runtime
