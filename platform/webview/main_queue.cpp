#include "platform/webview/main_queue.h"

#include <spdlog/spdlog.h>

namespace tev::webview {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void MainQueue::post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake && wake_) wake_();
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& error) {
      spdlog::error("a main-thread task failed: {}", error.what());
    }
  }
}

}  // namespace tev::webview
