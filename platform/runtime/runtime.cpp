#include "platform/runtime/runtime.h"

#include <spdlog/spdlog.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include <mutex>
#include <thread>
#include <vector>

namespace tev::runtime {

struct Runtime::Impl {
  explicit Impl(std::size_t blocking_threads)
      : work(asio::make_work_guard(io)), blocking(blocking_threads) {}

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::thread_pool blocking;
  std::vector<std::jthread> workers;
  std::stop_source stop;
  std::once_flag stopped;
};

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
  const std::size_t count = workers == 0 ? 1 : workers;
  impl_->workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    impl_->workers.emplace_back([this] { impl_->io.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

asio::any_io_executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(impl_->io, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("a task ended with an exception: {}", e.what());
    } catch (...) {
      spdlog::error("a task ended with an unknown exception");
    }
  });
}

void Runtime::request_stop() { impl_->stop.request_stop(); }

std::stop_token Runtime::stop_token() const { return impl_->stop.get_token(); }

void Runtime::shutdown() {
  std::call_once(impl_->stopped, [this] {
    // A transfer still running on the blocking pool would otherwise hold the join below.
    impl_->stop.request_stop();
    impl_->work.reset();
    impl_->io.stop();
    impl_->blocking.stop();
    for (auto& worker : impl_->workers) {
      if (worker.joinable()) worker.join();
    }
    impl_->blocking.join();
  });
}

Task<void> sleep(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code ignored;
  auto wait = timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_await std::move(wait);
}

namespace detail {

struct Deadline::State {
  explicit State(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
};

Deadline::Deadline(asio::any_io_executor executor, std::chrono::nanoseconds timeout,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>(executor)) {
  // Timer calls go through the strand: the deadline is cancelled from whatever thread completes
  // the wait, while the timer belongs to the run time's threads.
  asio::post(state_->strand, [state = state_, timeout, on_expiry = std::move(on_expiry)]() mutable {
    state->timer.expires_after(timeout);
    state->timer.async_wait([state, on_expiry = std::move(on_expiry)](std::error_code error) {
      if (!error) on_expiry();
    });
  });
}

void Deadline::cancel() const {
  if (!state_) return;
  asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

}  // namespace detail

}  // namespace tev::runtime
