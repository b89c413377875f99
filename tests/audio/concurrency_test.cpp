// The module's shared pieces under real contention: the lock, the event queue between its
// producers and the poller, and a ring written by one thread while another drains it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "audio/core/capture_ring.h"
#include "audio/core/event_queue.h"
#include "audio/core/unfair_lock.h"

namespace TevAudio {
namespace {

TEST(UnfairLock, ExcludesUnderContention) {
  UnfairLock lock;
  int64_t counter = 0;  // deliberately not atomic: the lock must make it safe
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50'000; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counter, 200'000);
}

TEST(EventQueue, ProducersAndPollerDeliverEveryEventOnce) {
  EventQueue queue;
  constexpr int kProducers = 4;
  constexpr int kEach = 200;  // 800 in all: below the bound, so nothing may be dropped
  std::atomic<int> running{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        queue.emit("state", "recording", std::nullopt, {{"n", p * kEach + i}});
      }
      running.fetch_sub(1);
    });
  }
  std::multiset<int> seen;
  std::vector<char> buffer(256);
  while (true) {
    const bool finished = running.load() == 0;  // read before the poll that may find nothing
    int32_t result;
    {
      std::lock_guard guard(queue.lockRef());
      result = queue.popInto(buffer.data(), static_cast<int32_t>(buffer.size()));
    }
    if (result > 0) {
      seen.insert(nlohmann::json::parse(buffer.data())["n"].get<int>());
    } else if (finished) {
      break;
    }
  }
  for (auto& producer : producers) {
    producer.join();
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers * kEach));
  int expected = 0;
  for (const int n : seen) {
    EXPECT_EQ(n, expected++);
  }
}

TEST(CaptureRing, ConcurrentWriterAndReaderKeepEverySampleInOrder) {
  CaptureRing ring(nullptr, 48'000, 1);  // small ring: the writer often finds it full
  constexpr int64_t kBlocks = 20'000;
  constexpr int64_t kBlock = 480;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<float> block(kBlock);
    for (int64_t b = 0; b < kBlocks; ++b) {
      for (int64_t i = 0; i < kBlock; ++i) {
        block[static_cast<size_t>(i)] = static_cast<float>(b * kBlock + i);  // exact below 2^24
      }
      ring.writeInterleaved(block.data(), 1, kBlock, static_cast<uint64_t>(b + 1));
    }
    done = true;
  });
  std::vector<float> destination(100'000);
  std::vector<CaptureRing::Mark> marks;
  marks.reserve(CaptureRing::kMarkCapacity);
  int64_t received = 0;
  int64_t dropped = 0;
  int64_t expectedStart = 0;
  bool ordered = true;
  float last = -1;
  while (true) {
    const bool finished = done.load();
    marks.clear();
    const auto read = ring.read(destination.data(), 100'000, marks);
    ordered = ordered && read.start == expectedStart;
    expectedStart += read.count;
    // Whole blocks are refused, so the samples received are whole blocks in increasing order.
    for (int64_t i = 0; i < read.count; ++i) {
      ordered = ordered && destination[static_cast<size_t>(i)] > last;
      last = destination[static_cast<size_t>(i)];
    }
    for (const auto& mark : marks) {
      ordered = ordered && mark.frame >= read.start && mark.frame < read.start + read.count;
    }
    received += read.count;
    dropped += read.dropped;
    if (finished && read.count == 0) {
      break;
    }
  }
  writer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + dropped, kBlocks * kBlock);
  EXPECT_EQ(received % kBlock, 0);
}

}  // namespace
}  // namespace TevAudio
