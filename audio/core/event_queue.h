#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/unfair_lock.h"

namespace TevAudio {

// Copies `text` into a caller's C buffer by the module's convention: n (the byte length) when
// it fitted, followed by a zero byte; the bitwise complement of n when the buffer is null or
// `capacity` is not larger than n (a zero or negative capacity never fits); 0 for a text of
// 2,147,483,647 bytes or more, which can never be delivered.
[[nodiscard]] int32_t copyToCBuffer(std::string_view text, char* buffer, int32_t capacity);

// Encodes one audio event: the extra members plus "type", "code", "message" (when given) and
// "ts" (wall-clock milliseconds since 1970, rounded), compact, keys sorted, "/" unescaped.
// A value that is not valid JSON (a non-finite number, invalid UTF-8) yields the fixed
// internal-error text, which carries no "ts".
[[nodiscard]] std::string encodeAudioEvent(std::string_view type, std::string_view code,
                                           const std::optional<std::string>& message,
                                           nlohmann::json extra = nlohmann::json::object());

// The fixed text queued when an event cannot be encoded.
inline constexpr std::string_view kEncodingFailedEvent =
    R"({"type":"error","code":"internal","message":"event encoding failed"})";

// The one queue of audio events between the module's threads and the shell's poller. Bounded
// at `capacity` pending events (the oldest is dropped first); an event pushed with a coalescing
// key replaces the pending event with the same key in place. Consumption advances `head`;
// storage is compacted once more than 256 consumed items make up more than half of it.
//
// `emit` and `clear` take `lock` themselves; `push`, `dropHead` and `popInto` expect the caller
// to hold it (live transcription pushes its keyed transcript updates that way).
class EventQueue {
 public:
  struct Item {
    std::string json;
    std::optional<std::string> key;
  };

  // The process-wide queue, created on first use.
  static EventQueue& shared();

  EventQueue() = default;

  // Any thread. Encodes outside the lock, then pushes without a key.
  void emit(std::string_view type, std::string_view code,
            const std::optional<std::string>& message = std::nullopt,
            nlohmann::json extra = nlohmann::json::object());
  void clear();

  // Caller holds `lock`.
  void push(std::string json, std::optional<std::string> key = std::nullopt);
  void dropHead();
  [[nodiscard]] int32_t popInto(char* buffer, int32_t capacity);

  UnfairLock& lockRef() { return lock; }

  // For tests and diagnostics; caller holds `lock`.
  [[nodiscard]] int64_t pendingCount() const { return static_cast<int64_t>(items.size()) - head; }
  [[nodiscard]] int64_t storedCount() const { return static_cast<int64_t>(items.size()); }

  const int64_t capacity = 1000;

 private:
  UnfairLock lock;
  std::vector<Item> items;
  int64_t head = 0;
  std::unordered_map<std::string, int64_t> keyed;
  int64_t base = 0;
};

}  // namespace TevAudio
