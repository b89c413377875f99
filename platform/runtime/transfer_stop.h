#pragma once

// When the network transfers (and keyring calls) of one client end as the program ends. The run
// time's stop cancels them at once, except a request already sent whose answer must be recorded:
// the service may already have acted on it (made a meeting or an attachment, used a refresh
// token up), and only its answer tells what the next start needs to go on instead of losing or
// repeating it. Such a request holds the transfers until its answer has been recorded, or until
// the deadline that the exit gives it; then every transfer of the client is cancelled.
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

namespace tev::runtime {

// How long, counted from the exit, a request already sent may take to be answered and its answer
// recorded.
inline constexpr std::chrono::milliseconds kAnswerGraceAtExit{2000};

class TransferStop : public std::enable_shared_from_this<TransferStop> {
 public:
  // Held while a request is on its way and its answer not yet recorded.
  class Hold {
   public:
    explicit Hold(std::shared_ptr<TransferStop> owner) : owner_(std::move(owner)) {}
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (owner_) owner_->release_hold();
    }

   private:
    std::shared_ptr<TransferStop> owner_;
  };

  static std::shared_ptr<TransferStop> create(std::stop_token run_time_stop);
  TransferStop(const TransferStop&) = delete;
  TransferStop& operator=(const TransferStop&) = delete;

  // The stop of the client's transfers.
  std::stop_token token() const { return transfers_.get_token(); }
  // True once the program is ending: nothing new is sent and nothing is counted.
  bool ending() const { return run_time_stop_.stop_requested(); }

  // A hold for a request about to be sent; nothing once the program is ending, when nothing new
  // is sent.
  std::optional<Hold> hold_for_answer();

  // At exit, after the run time's stop: waits until no request waits for its answer, or until
  // `deadline`, then cancels every transfer.
  void settle_at_exit(std::chrono::steady_clock::time_point deadline);

 private:
  explicit TransferStop(std::stop_token run_time_stop);
  void on_run_time_stop();
  void release_hold();

  std::stop_token run_time_stop_;
  std::stop_source transfers_;
  std::mutex mutex_;
  std::condition_variable settled_;
  int holds_ = 0;
  // Last: it may run at once, when the stop was requested before this object was made.
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace tev::runtime
