#include "platform/runtime/transfer_stop.h"

namespace tev::runtime {

std::shared_ptr<TransferStop> TransferStop::create(std::stop_token run_time_stop) {
  std::shared_ptr<TransferStop> stop(new TransferStop(std::move(run_time_stop)));
  // The callback reaches the object through a plain pointer: it is unregistered, and waited for
  // when it runs, before the object goes.
  stop->on_stop_.emplace(stop->run_time_stop_, [raw = stop.get()] { raw->on_run_time_stop(); });
  return stop;
}

TransferStop::TransferStop(std::stop_token run_time_stop)
    : run_time_stop_(std::move(run_time_stop)) {}

void TransferStop::on_run_time_stop() {
  const std::lock_guard lock(mutex_);
  if (holds_ == 0) transfers_.request_stop();
}

std::optional<TransferStop::Hold> TransferStop::hold_for_answer() {
  const std::lock_guard lock(mutex_);
  if (run_time_stop_.stop_requested()) return std::nullopt;
  ++holds_;
  return Hold(shared_from_this());
}

void TransferStop::release_hold() {
  {
    const std::lock_guard lock(mutex_);
    if (--holds_ > 0 || !run_time_stop_.stop_requested()) return;
    transfers_.request_stop();
  }
  settled_.notify_all();
}

void TransferStop::settle_at_exit(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    settled_.wait_until(lock, deadline, [this] { return holds_ == 0; });
  }
  transfers_.request_stop();
}

}  // namespace tev::runtime
