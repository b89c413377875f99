#include "audio/core/event_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "tev_audio.h"

namespace TevAudio {
namespace {

// Pops one event through a buffer of the given capacity.
struct Popped {
  int32_t result;
  std::string text;
};

Popped pop(EventQueue& queue, int32_t capacity = 4096) {
  std::vector<char> buffer(capacity > 0 ? static_cast<size_t>(capacity) : 1, '#');
  std::lock_guard guard(queue.lockRef());
  const int32_t result = queue.popInto(buffer.data(), capacity);
  return {result, result > 0 ? std::string(buffer.data()) : std::string()};
}

void push(EventQueue& queue, std::string json, std::optional<std::string> key = std::nullopt) {
  std::lock_guard guard(queue.lockRef());
  queue.push(std::move(json), std::move(key));
}

TEST(CopyToCBuffer, LengthConvention) {
  const std::string text(100, 'x');
  struct Case {
    const char* name;
    bool nullBuffer;
    int32_t capacity;
    int32_t expected;
  };
  const Case cases[] = {
      {"fits with its zero byte", false, 101, 100},
      {"one byte short", false, 100, -101},
      {"null buffer", true, 4096, -101},
      {"zero capacity", false, 0, -101},
      {"negative capacity", false, -5, -101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(200, '#');
    const int32_t result = copyToCBuffer(text, c.nullBuffer ? nullptr : buffer.data(), c.capacity);
    EXPECT_EQ(result, c.expected);
    if (result >= 0) {
      EXPECT_EQ(std::string(buffer.data()), text);
    } else {
      EXPECT_EQ(~result, 100);
      EXPECT_EQ(buffer[0], '#') << "a refused copy leaves the buffer untouched";
    }
  }
}

TEST(CopyToCBuffer, EmptyTextIsAZeroByte) {
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(copyToCBuffer("", buffer, 4), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(EventQueue, EmptyQueueAnswersZeroAndLeavesBufferUntouched) {
  EventQueue queue;
  char buffer[8] = {'#'};
  std::lock_guard guard(queue.lockRef());
  EXPECT_EQ(queue.popInto(buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], '#');
}

TEST(EventQueue, TooSmallBufferKeepsTheEventFirst) {
  EventQueue queue;
  const std::string first(100, 'a');
  push(queue, first);
  push(queue, "second");
  EXPECT_EQ(pop(queue, 100).result, -101);
  {
    std::lock_guard guard(queue.lockRef());
    EXPECT_EQ(queue.popInto(nullptr, 0), -101);
  }
  const Popped delivered = pop(queue, 101);
  EXPECT_EQ(delivered.result, 100);
  EXPECT_EQ(delivered.text, first);
  EXPECT_EQ(pop(queue).text, "second");
  EXPECT_EQ(pop(queue).result, 0);
}

TEST(EventQueue, BoundedAtCapacityDroppingTheOldest) {
  EventQueue queue;
  for (int i = 0; i < 1001; ++i) {
    push(queue, "e" + std::to_string(i));
  }
  {
    std::lock_guard guard(queue.lockRef());
    EXPECT_EQ(queue.pendingCount(), 1000);
  }
  EXPECT_EQ(pop(queue).text, "e1");
}

TEST(EventQueue, CoalescingReplacesThePendingEventInPlace) {
  EventQueue queue;
  push(queue, "a");
  push(queue, "t1", "transcript:mic:1");
  push(queue, "b");
  push(queue, "t1-newer", "transcript:mic:1");
  EXPECT_EQ(pop(queue).text, "a");
  EXPECT_EQ(pop(queue).text, "t1-newer");
  EXPECT_EQ(pop(queue).text, "b");
  EXPECT_EQ(pop(queue).result, 0);
  // Once delivered, the same key appends a new event.
  push(queue, "x");
  push(queue, "t1-again", "transcript:mic:1");
  EXPECT_EQ(pop(queue).text, "x");
  EXPECT_EQ(pop(queue).text, "t1-again");
}

TEST(EventQueue, KeyOfADroppedEventNoLongerCoalesces) {
  EventQueue queue;
  push(queue, "k-old", "key");
  for (int i = 0; i < 1000; ++i) {
    push(queue, "e" + std::to_string(i));  // pushes "k-old" out of the queue
  }
  push(queue, "k-new", "key");  // must append, not write into a consumed slot
  std::lock_guard guard(queue.lockRef());
  EXPECT_EQ(queue.pendingCount(), 1000);
  std::vector<char> buffer(64);
  std::string last;
  while (queue.popInto(buffer.data(), 64) > 0) {
    last = buffer.data();
  }
  EXPECT_EQ(last, "k-new");
}

TEST(EventQueue, CompactionKeepsOrderAndKeys) {
  EventQueue queue;
  for (int i = 0; i < 299; ++i) {
    push(queue, "e" + std::to_string(i));
  }
  push(queue, "keyed", "transcript:system:7");  // item 300, absolute index 299
  for (int i = 0; i < 257; ++i) {
    ASSERT_EQ(pop(queue).text, "e" + std::to_string(i));
  }
  push(queue, "e-next");  // 301 stored, 257 consumed: compaction
  {
    std::lock_guard guard(queue.lockRef());
    EXPECT_EQ(queue.storedCount(), 44);
    EXPECT_EQ(queue.pendingCount(), 44);
  }
  push(queue, "keyed-newer", "transcript:system:7");
  std::vector<std::string> rest;
  for (Popped p = pop(queue); p.result > 0; p = pop(queue)) {
    rest.push_back(p.text);
  }
  ASSERT_EQ(rest.size(), 44u);
  EXPECT_EQ(rest.front(), "e257");
  EXPECT_EQ(rest[41], "e298");
  EXPECT_EQ(rest[42], "keyed-newer");
  EXPECT_EQ(rest[43], "e-next");
}

TEST(EventQueue, ClearEmptiesTheQueue) {
  EventQueue queue;
  push(queue, "a", "k");
  queue.emit("state", "recording");
  queue.clear();
  EXPECT_EQ(pop(queue).result, 0);
  push(queue, "b", "k");
  EXPECT_EQ(pop(queue).text, "b");
}

TEST(AudioEventEncoding, SortedCompactWithTimestamp) {
  const std::string text = encodeAudioEvent(
      "segment", "closed", std::nullopt,
      {{"track", "mic"}, {"file", "mic/000001.m4a"}, {"index", 1}, {"ts", "overwritten"}});
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << text;
  ASSERT_TRUE(parsed["ts"].is_number_integer()) << "an extra \"ts\" is overwritten";
  const int64_t ts = parsed["ts"].get<int64_t>();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::llabs(now - ts), 5000);
  EXPECT_EQ(text, R"({"code":"closed","file":"mic/000001.m4a","index":1,"track":"mic","ts":)" +
                      std::to_string(ts) + R"(,"type":"segment"})");
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(AudioEventEncoding, MessageAndUnicodeKeptAsUtf8) {
  const std::string text =
      encodeAudioEvent("hint", "system_audio_silent", std::string("No audio → check"), {});
  EXPECT_NE(text.find(R"("message":"No audio → check")"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"type\":\"hint\""), text.size() - std::string("\"type\":\"hint\"}").size());
}

TEST(AudioEventEncoding, InvalidValuesFallBackToTheInternalError) {
  struct Case {
    const char* name;
    nlohmann::json extra;
  };
  const Case cases[] = {
      {"NaN", {{"progress", std::nan("")}}},
      {"infinity", {{"progress", std::numeric_limits<double>::infinity()}}},
      {"nested infinity", {{"list", {1, -std::numeric_limits<double>::infinity()}}}},
      {"invalid UTF-8", {{"text", std::string("\xff\xfe")}}},
      {"not an object", nlohmann::json::array({1, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeAudioEvent("live", "downloading", std::nullopt, c.extra),
              std::string(kEncodingFailedEvent));
  }
}

TEST(TevAudioNextEvent, DeliversTheSharedQueueByTheBufferConvention) {
  EventQueue& queue = EventQueue::shared();
  queue.clear();
  EXPECT_EQ(tev_audio_next_event(nullptr, 0), 0);
  queue.emit("state", "recording");
  const int32_t needed = tev_audio_next_event(nullptr, 0);
  ASSERT_LT(needed, 0);
  std::vector<char> buffer(static_cast<size_t>(-needed));
  EXPECT_EQ(tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size())), ~needed);
  const auto parsed = nlohmann::json::parse(buffer.data(), nullptr, false);
  EXPECT_EQ(parsed["type"], "state");
  EXPECT_EQ(parsed["code"], "recording");
  EXPECT_FALSE(parsed.contains("message"));
  EXPECT_EQ(tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size())), 0);
}

}  // namespace
}  // namespace TevAudio
