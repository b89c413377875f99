#pragma once

// When the upload worker's transfers end as the program ends. The run time's stop cancels them at
// once, except a create (a meeting, an attachment) already sent: the service may have made it,
// and only its answer tells the id that the next start needs to go on instead of making a second
// one. Such a create keeps its transfer until it has been answered and its id recorded, or until
// the deadline that the exit gives it; then every transfer of the worker is cancelled.
//
// Threads: any. The stop callback runs on the thread that requests the run time's stop;
// settle_at_exit blocks its caller (the main thread at exit) until the deadline at most.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tev_desktop_lib::upload {

class TransferStop : public std::enable_shared_from_this<TransferStop> {
 public:
  // Held while a create is on its way and its answer not yet recorded.
  class CreateHold {
   public:
    explicit CreateHold(std::shared_ptr<TransferStop> owner) : owner_(std::move(owner)) {}
    CreateHold(CreateHold&&) noexcept = default;
    CreateHold& operator=(CreateHold&&) = delete;
    ~CreateHold() {
      if (owner_) owner_->release_create();
    }

   private:
    std::shared_ptr<TransferStop> owner_;
  };

  static std::shared_ptr<TransferStop> create(std::stop_token run_time_stop);
  TransferStop(const TransferStop&) = delete;
  TransferStop& operator=(const TransferStop&) = delete;

  // The stop of the worker's HTTP client.
  std::stop_token token() const { return transfers_.get_token(); }
  // True once the program is ending: the worker starts nothing more and counts nothing.
  bool ending() const { return run_time_stop_.stop_requested(); }

  // A hold for a create about to be sent; nothing once the program is ending, when nothing new
  // is created.
  std::optional<CreateHold> hold_create();

  // At exit, after the run time's stop: waits until no create waits for its answer, or until
  // `deadline`, then cancels every transfer.
  void settle_at_exit(std::chrono::steady_clock::time_point deadline);

 private:
  explicit TransferStop(std::stop_token run_time_stop);
  void on_run_time_stop();
  void release_create();

  std::stop_token run_time_stop_;
  std::stop_source transfers_;
  std::mutex mutex_;
  std::condition_variable settled_;
  int creates_ = 0;
  // Last: it may run at once, when the stop was requested before this object was made.
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace tev_desktop_lib::upload
