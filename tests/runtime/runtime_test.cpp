#include "platform/runtime/runtime.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tev::runtime {
namespace {

using namespace std::chrono_literals;

Task<std::vector<int>> drain(UnboundedReceiver<int> receiver) {
  std::vector<int> values;
  while (auto value = co_await receiver.receive()) values.push_back(*value);
  co_return values;
}

TEST(UnboundedChannel, KeepsEachSendersOrderAndClosesWhenTheLastSenderGoes) {
  Runtime runtime(4, 1);
  auto [sender, receiver] = unbounded_channel<int>();
  auto received = std::async(std::launch::async, [&runtime, rx = std::move(receiver)]() mutable {
    return runtime.block_on(drain(std::move(rx)));
  });
  constexpr int kPerThread = 2000;
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([t, sender] {
        for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(sender.send(t * kPerThread + i));
      });
    }
  }
  { auto last = std::move(sender); }

  const auto values = received.get();
  ASSERT_EQ(values.size(), 4u * kPerThread);
  std::vector<int> next(4, 0);
  for (const int value : values) {
    const int thread = value / kPerThread;
    EXPECT_EQ(value % kPerThread, next[thread]) << "values of one sender arrive out of order";
    next[thread] = value % kPerThread + 1;
  }
}

TEST(UnboundedChannel, QueuedValuesOutliveTheSendersAndSendFailsOnceTheReceiverIsGone) {
  Runtime runtime(1, 1);
  auto [sender, receiver] = unbounded_channel<std::string>();
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(sender.send("b"));
  auto copy = sender;
  { auto gone = std::move(sender); }
  { auto gone = std::move(copy); }
  auto first = runtime.block_on(receiver.receive());
  EXPECT_EQ(first, "a");
  EXPECT_EQ(receiver.try_receive(), "b");
  EXPECT_EQ(runtime.block_on(receiver.receive()), std::nullopt);

  auto [sender2, receiver2] = unbounded_channel<std::string>();
  { auto gone = std::move(receiver2); }
  EXPECT_FALSE(sender2.send("dropped"));
}

Task<std::optional<int>> receive_one(OneShotReceiver<int> receiver) {
  co_return co_await receiver.receive();
}

TEST(OneShotChannel, DeliversOnceOrReportsTheSenderGone) {
  Runtime runtime(2, 1);
  {
    auto [sender, receiver] = one_shot<int>();
    auto pending = std::async(std::launch::async, [&runtime, rx = std::move(receiver)]() mutable {
      return runtime.block_on(receive_one(std::move(rx)));
    });
    std::thread([tx = std::move(sender)]() mutable { EXPECT_TRUE(tx.send(7)); }).join();
    EXPECT_EQ(pending.get(), 7);
  }
  {
    auto [sender, receiver] = one_shot<int>();
    { auto gone = std::move(sender); }
    EXPECT_EQ(runtime.block_on(receive_one(std::move(receiver))), std::nullopt);
  }
  {
    auto [sender, receiver] = one_shot<int>();
    EXPECT_TRUE(sender.receiver_alive());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.receiver_alive());
    EXPECT_FALSE(sender.send(1));
  }
  {
    auto [sender, receiver] = one_shot<int>();
    EXPECT_TRUE(sender.send(1));
    EXPECT_FALSE(sender.send(2)) << "a one-shot sender sends once";
    EXPECT_EQ(runtime.block_on(receive_one(std::move(receiver))), 1);
  }
}

Task<OneShotReceiver<int>::TimedValue> receive_within(OneShotReceiver<int> receiver,
                                                      std::chrono::nanoseconds timeout) {
  co_return co_await receiver.receive_for(timeout);
}

TEST(OneShotChannel, TimedReceiveGivesUpAndLaterValuesAreDropped) {
  Runtime runtime(2, 1);
  auto [sender, receiver] = one_shot<int>();
  const auto result = runtime.block_on(receive_within(std::move(receiver), 20ms));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.value, std::nullopt);
  EXPECT_FALSE(sender.send(5));

  auto [sender2, receiver2] = one_shot<int>();
  auto pending = std::async(std::launch::async, [&runtime, rx = std::move(receiver2)]() mutable {
    return runtime.block_on(receive_within(std::move(rx), 60s));
  });
  EXPECT_TRUE(sender2.send(9));
  const auto got = pending.get();
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.value, 9);
}

Task<void> hold_until(AsyncMutex& mutex, OneShotReceiver<bool> release, std::atomic<bool>& held) {
  auto guard = co_await mutex.lock();
  held = true;
  co_await release.receive();
}

Task<void> lock_and_record(AsyncMutex& mutex, std::vector<int>& order, int id) {
  auto guard = co_await mutex.lock();
  order.push_back(id);
}

TEST(AsyncMutex, HandsTheLockToWaitersInArrivalOrder) {
  Runtime runtime(1, 1);  // one worker thread: spawned tasks start in spawn order
  AsyncMutex mutex;
  std::vector<int> order;
  std::atomic<bool> held = false;
  auto [release, released] = one_shot<bool>();
  runtime.spawn(hold_until(mutex, std::move(released), held));
  for (int id = 0; id < 5; ++id) runtime.spawn(lock_and_record(mutex, order, id));
  // Runs after the spawned tasks have started and queued on the mutex.
  runtime.block_on([]() -> Task<void> { co_return; }());
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock().has_value()) << "a newcomer must not overtake the waiters";
  release.send(true);
  runtime.block_on([](AsyncMutex& m) -> Task<void> { auto guard = co_await m.lock(); }(mutex));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

Task<void> critical_section(AsyncMutex& mutex, std::atomic<int>& inside, std::atomic<int>& most,
                            int& counter) {
  for (int round = 0; round < 20; ++round) {
    auto guard = co_await mutex.lock();
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    const int before = counter;
    co_await sleep(50us);  // held across a suspension, with other threads free to run
    counter = before + 1;
    --inside;
  }
}

Task<void> run_all(Runtime& runtime, AsyncMutex& mutex, std::atomic<int>& inside,
                   std::atomic<int>& most, int& counter) {
  auto [done, finished] = unbounded_channel<int>();
  constexpr int kTasks = 8;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([](AsyncMutex& m, std::atomic<int>& in, std::atomic<int>& mo, int& c,
                     UnboundedSender<int> tx) -> Task<void> {
      co_await critical_section(m, in, mo, c);
      tx.send(1);
    }(mutex, inside, most, counter, done));
  }
  { auto gone = std::move(done); }
  int ended = 0;
  while (co_await finished.receive()) ++ended;
  EXPECT_EQ(ended, kTasks);
}

TEST(AsyncMutex, ExcludesAcrossThreadsAndSuspensions) {
  Runtime runtime(4, 1);
  AsyncMutex mutex;
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  int counter = 0;
  runtime.block_on(run_all(runtime, mutex, inside, most, counter));
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(counter, 8 * 20);
}

Task<void> wait_notified(Notify& notify, std::atomic<int>& woken) {
  co_await notify.notified();
  ++woken;
}

Task<bool> wait_for(Notify& notify, std::chrono::nanoseconds timeout) {
  co_return co_await notify.notified_for(timeout);
}

TEST(Notify, StoresOnePermitWhenNobodyWaits) {
  Runtime runtime(2, 1);
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // permits do not add up
  EXPECT_TRUE(runtime.block_on(wait_for(notify, 10s)));
  EXPECT_FALSE(runtime.block_on(wait_for(notify, 20ms)));
  EXPECT_FALSE(runtime.block_on(wait_for(notify, 1ms))) << "a time-out leaves no permit";
}

TEST(Notify, WakesOneWaiterPerSignal) {
  Runtime runtime(1, 1);
  Notify notify;
  std::atomic<int> woken = 0;
  runtime.spawn(wait_notified(notify, woken));
  runtime.spawn(wait_notified(notify, woken));
  runtime.block_on([]() -> Task<void> { co_return; }());  // both are waiting now
  notify.notify_one();
  runtime.block_on(sleep(20ms));
  EXPECT_EQ(woken.load(), 1);
  notify.notify_one();
  while (woken.load() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(runtime.block_on(wait_for(notify, 1ms))) << "both signals were consumed by waiters";
}

TEST(Notify, ASignalFromAnotherThreadEndsATimedWaitEarly) {
  Runtime runtime(2, 1);
  Notify notify;
  const auto start = std::chrono::steady_clock::now();
  auto waiting =
      std::async(std::launch::async, [&] { return runtime.block_on(wait_for(notify, 60s)); });
  std::this_thread::sleep_for(10ms);
  notify.notify_one();
  EXPECT_TRUE(waiting.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Timers, SleepLastsAtLeastItsDuration) {
  Runtime runtime(1, 1);
  const auto start = std::chrono::steady_clock::now();
  runtime.block_on(sleep(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

Task<std::thread::id> blocking_thread(Runtime& runtime) {
  auto call = runtime.spawn_blocking([] { return std::this_thread::get_id(); });
  co_return co_await std::move(call);
}

Task<std::string> blocking_failure(Runtime& runtime) {
  try {
    auto call = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    co_await std::move(call);
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(BlockingPool, RunsOffTheWorkersAndPassesResultsAndExceptionsBack) {
  Runtime runtime(1, 1);
  const auto worker =
      runtime.block_on([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
  EXPECT_NE(runtime.block_on(blocking_thread(runtime)), worker);
  EXPECT_EQ(runtime.block_on(blocking_failure(runtime)), "boom");
  int calls = 0;
  runtime.block_on([](Runtime& rt, int& n) -> Task<void> {
    auto call = rt.spawn_blocking([&n] { ++n; });
    co_await std::move(call);
  }(runtime, calls));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tev::runtime
