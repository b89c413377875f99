#pragma once

// The async run time: a pool of worker threads running C++20 coroutine tasks on one io_context,
// a second pool for long synchronous calls (keychain, mixing, process snapshots), and timers.
// Channels, the asynchronous mutex and the notification live in their own headers.
//
// Lifetime: the Runtime outlives every task and every primitive a task waits on; destroying it
// stops the loop, joins its threads and destroys the tasks still suspended.
#include "platform/runtime/task.h"
#include "platform/runtime/waiter.h"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tev::runtime {

class Runtime {
 public:
  // `workers` threads run tasks; `blocking_threads` run the calls given to spawn_blocking.
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor tasks run on. Any thread.
  asio::any_io_executor executor() const;
  // The pool for long synchronous calls. Any thread.
  asio::any_io_executor blocking_executor() const;

  // Starts a task nobody waits for. Any thread; never blocks. An exception that ends the task is
  // logged and goes no further.
  void spawn(Task<void> task);

  // Runs `call` on the blocking pool; the awaiting task continues on its own executor with the
  // result. An exception thrown by `call` is rethrown in the awaiting task.
  template <class F>
  Task<std::invoke_result_t<F&>> spawn_blocking(F call);

  // Runs a task and blocks the calling thread until it ends, answering its result. Never from a
  // thread of this run time (it would wait for itself).
  template <class T>
  T block_on(Task<T> task) {
    return asio::co_spawn(executor(), std::move(task), asio::use_future).get();
  }

  // Asks the blocking calls that watch stop_token() (network transfers) to give up: the process
  // is ending, and the threads are joined once they have. Any thread; never blocks.
  void request_stop();
  // The token of request_stop(), for the clients built on this run time. Any thread.
  [[nodiscard]] std::stop_token stop_token() const;

  // Requests the stop, stops running tasks and joins the threads; later spawns never run.
  // Idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Suspends the calling task for `duration` without holding a thread.
Task<void> sleep(std::chrono::nanoseconds duration);

template <class F>
Task<std::invoke_result_t<F&>> Runtime::spawn_blocking(F call) {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto pool = blocking_executor();
  auto wait = asio::async_initiate<const asio::use_awaitable_t<>&,
                                   void(std::exception_ptr, std::optional<Value>)>(
      [pool, call = std::move(call)](auto handler) mutable {
        asio::post(pool, [call = std::move(call), handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          std::optional<Value> value;
          try {
            if constexpr (std::is_void_v<R>) {
              call();
              value.emplace(true);
            } else {
              value.emplace(call());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor,
                     [handler = std::move(handler), error, value = std::move(value)]() mutable {
                       std::move(handler)(error, std::move(value));
                     });
        });
      },
      asio::use_awaitable);
  std::optional<Value> result = co_await std::move(wait);
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*result);
  }
}

}  // namespace tev::runtime
