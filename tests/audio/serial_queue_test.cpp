#include "audio/core/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace TevAudio {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
  SerialQueue queue("ai.tevlumen.audio.test");
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    queue.async([&order, i] { order.push_back(i); });
  }
  bool onQueue = false;
  queue.sync([&] { onQueue = queue.isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
}

TEST(SerialQueue, SyncFromTheQueueRunsDirectly) {
  SerialQueue queue("ai.tevlumen.audio.test");
  int depth = 0;
  queue.sync([&] { queue.sync([&] { depth = 2; }); });  // would deadlock if dispatched
  EXPECT_EQ(depth, 2);
}

TEST(SerialQueue, AThrowingTaskEndsOnlyItselfAndASyncCallerGetsTheException) {
  SerialQueue queue("ai.tevlumen.audio.test");
  std::vector<int> ran;
  queue.async([] { throw std::bad_alloc(); });
  queue.asyncAfter(1ms, [] { throw std::runtime_error("late"); });
  queue.async([&] { ran.push_back(1); });
  EXPECT_THROW(queue.sync([] { throw std::system_error(EAGAIN, std::generic_category()); }),
               std::system_error);
  // Thrown on the queue by a task that was already running there.
  EXPECT_THROW(queue.sync([&] { queue.sync([] { throw std::bad_alloc(); }); }), std::bad_alloc);
  std::latch later(1);
  queue.asyncAfter(2ms, [&] {
    ran.push_back(2);
    later.count_down();
  });
  later.wait();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, DelayedTasksRunByDeadlineAndDestructionDropsThem) {
  std::vector<int> order;
  std::atomic<bool> lateRan{false};
  {
    SerialQueue queue("ai.tevlumen.audio.test");
    std::latch done(2);
    queue.asyncAfter(30ms, [&] {
      order.push_back(2);
      done.count_down();
    });
    queue.asyncAfter(1ms, [&] {
      order.push_back(1);
      done.count_down();
    });
    queue.asyncAfter(1h, [&] { lateRan = true; });
    done.wait();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(lateRan);
}

TEST(SerialQueue, DestructionRunsSubmittedTasks) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("ai.tevlumen.audio.test");
    for (int i = 0; i < 50; ++i) {
      queue.async([&] { ran.fetch_add(1); });
    }
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, MayBeReleasedFromOneOfItsOwnTasks) {
  auto queue = std::make_shared<SerialQueue>("ai.tevlumen.audio.test");
  std::latch released(1);
  SerialQueue* raw = queue.get();
  raw->async([owned = std::move(queue), &released]() mutable {
    owned.reset();  // the last reference goes away on the queue's own thread
    released.count_down();
  });
  released.wait();
}

TEST(RepeatingTimer, TicksUntilCancelled) {
  SerialQueue queue("ai.tevlumen.audio.test");
  std::atomic<int> ticks{0};
  std::latch three(3);
  RepeatingTimer timer(queue, 2ms, [&] {
    if (ticks.fetch_add(1) < 3) {
      three.count_down();
    }
  });
  three.wait();
  timer.cancel();
  queue.sync([] {});
  const int after = ticks.load();
  std::this_thread::sleep_for(20ms);
  queue.sync([] {});
  EXPECT_EQ(ticks.load(), after);
}

}  // namespace
}  // namespace TevAudio
