#pragma once

// Closures posted to the main thread from any thread, run there in the order posted. The event
// loop is woken once per batch; `drain` runs on the main thread.
#include <deque>
#include <functional>
#include <mutex>

namespace tev::webview {

class MainQueue {
 public:
  // `wake` asks the event loop to call drain() soon; called from the posting thread, at most
  // once until the next drain.
  explicit MainQueue(std::function<void()> wake);

  void post(std::function<void()> fn);  // any thread
  void drain();                         // main thread

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
};

}  // namespace tev::webview
