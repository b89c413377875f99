#include "platform/webview/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tev::webview {
namespace {

TEST(MainQueue, RunsClosuresInPostingOrderAndWakesOncePerBatch) {
  std::atomic<int> wakes{0};
  MainQueue queue([&] { ++wakes; });
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) queue.post([&, i] { order.push_back(i); });
  EXPECT_EQ(wakes.load(), 1);
  queue.drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  // A closure that posts runs its follower in the next batch, after everything already queued.
  queue.post([&] { queue.post([&] { order.push_back(99); }); });
  queue.post([&] { order.push_back(5); });
  queue.drain();
  EXPECT_EQ(order.back(), 5);
  queue.drain();
  EXPECT_EQ(order.back(), 99);
}

TEST(MainQueue, KeepsEachThreadsOrder) {
  MainQueue queue([] {});
  std::vector<std::pair<int, int>> seen;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) queue.post([&, t, i] { seen.emplace_back(t, i); });
      });
    }
  }
  queue.drain();
  ASSERT_EQ(seen.size(), 800u);
  std::vector<int> last(4, -1);
  for (auto [t, i] : seen) {
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
}

TEST(MainQueue, AThrowingClosureDoesNotStopTheOthers) {
  MainQueue queue([] {});
  int ran = 0;
  queue.post([] { throw std::runtime_error("boom"); });
  queue.post([&] { ++ran; });
  queue.drain();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tev::webview
