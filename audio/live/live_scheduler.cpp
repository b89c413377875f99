#include <chrono>

#include "audio/core/serial_queue.h"
#include "audio/live/live_backend.h"

namespace TevAudio {

namespace {

class QueueScheduler final : public LiveScheduler {
 public:
  explicit QueueScheduler(std::string label) : queue_(std::move(label)) {}
  void async(std::function<void()> task) override { queue_.async(std::move(task)); }
  void after(double seconds, std::function<void()> task) override {
    queue_.asyncAfter(std::chrono::duration_cast<SerialQueue::Clock::duration>(
                          std::chrono::duration<double>(std::max(seconds, 0.0))),
                      std::move(task));
  }
  double now() override {
    return std::chrono::duration<double>(SerialQueue::Clock::now().time_since_epoch()).count();
  }

 private:
  SerialQueue queue_;
};

}  // namespace

std::shared_ptr<LiveScheduler> makeQueueScheduler(std::string label) {
  return std::make_shared<QueueScheduler>(std::move(label));
}

}  // namespace TevAudio
