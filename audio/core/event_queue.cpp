#include "audio/core/event_queue.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace TevAudio {

namespace {

constexpr int64_t kCompactionThreshold = 256;

// Only texts, finite numbers, Booleans, null, lists and maps make a valid event.
bool isValidJson(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& member : value) {
        if (!isValidJson(member)) {
          return false;
        }
      }
      return true;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

int64_t wallClockMilliseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(since).count();
  return std::llround(seconds * 1000.0);  // halves away from zero
}

}  // namespace

int32_t copyToCBuffer(std::string_view text, char* buffer, int32_t capacity) {
  const auto n = static_cast<int64_t>(text.size());
  if (n > 2'147'483'646) {
    return 0;
  }
  if (buffer == nullptr || n >= static_cast<int64_t>(capacity)) {
    return ~static_cast<int32_t>(n);
  }
  if (text.data() != buffer && n > 0) {
    std::memmove(buffer, text.data(), static_cast<size_t>(n));
  }
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

std::string encodeAudioEvent(std::string_view type, std::string_view code,
                             const std::optional<std::string>& message, nlohmann::json extra) {
  try {
    if (extra.is_null()) {
      extra = nlohmann::json::object();  // no extra members
    }
    if (!extra.is_object()) {
      return std::string(kEncodingFailedEvent);
    }
    extra["type"] = std::string(type);
    extra["code"] = std::string(code);
    if (message) {
      extra["message"] = *message;
    }
    extra["ts"] = wallClockMilliseconds();
    if (!isValidJson(extra)) {
      return std::string(kEncodingFailedEvent);
    }
    // nlohmann's object keys are sorted and "/" is never escaped; strict mode refuses
    // invalid UTF-8 by throwing.
    return extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (...) {
    return std::string(kEncodingFailedEvent);
  }
}

EventQueue& EventQueue::shared() {
  static EventQueue* const instance = new EventQueue();  // lives until the process ends
  return *instance;
}

void EventQueue::emit(std::string_view type, std::string_view code,
                      const std::optional<std::string>& message, nlohmann::json extra) {
  std::string json = encodeAudioEvent(type, code, message, std::move(extra));
  std::lock_guard guard(lock);
  push(std::move(json));
}

void EventQueue::clear() {
  std::lock_guard guard(lock);
  items.clear();
  keyed.clear();
  base = 0;
  head = 0;
}

void EventQueue::push(std::string json, std::optional<std::string> key) {
  if (key) {
    if (const auto found = keyed.find(*key); found != keyed.end()) {
      const int64_t position = found->second - base;
      if (position >= head && position < static_cast<int64_t>(items.size())) {
        items[static_cast<size_t>(position)].json = std::move(json);
        return;
      }
      keyed.erase(found);
    }
  }
  if (pendingCount() >= capacity) {
    dropHead();
  }
  if (key) {
    keyed[*key] = base + static_cast<int64_t>(items.size());
  }
  items.push_back(Item{std::move(json), std::move(key)});
  if (head > kCompactionThreshold && static_cast<int64_t>(items.size()) < 2 * head) {
    items.erase(items.begin(), items.begin() + head);
    base += head;
    head = 0;
  }
}

void EventQueue::dropHead() {
  if (head >= static_cast<int64_t>(items.size())) {
    return;
  }
  const Item& item = items[static_cast<size_t>(head)];
  if (item.key) {
    if (const auto found = keyed.find(*item.key);
        found != keyed.end() && found->second == base + head) {
      keyed.erase(found);
    }
  }
  ++head;
}

int32_t EventQueue::popInto(char* buffer, int32_t capacity) {
  if (head == static_cast<int64_t>(items.size())) {
    return 0;
  }
  const std::string& text = items[static_cast<size_t>(head)].json;
  if (static_cast<uint64_t>(text.size()) + 1 > 2'147'483'647ULL) {
    dropHead();
    return 0;
  }
  const int32_t result = copyToCBuffer(text, buffer, capacity);
  if (result >= 0) {
    dropHead();
    if (head == static_cast<int64_t>(items.size())) {
      items.clear();  // keeps its storage
      base += head;
      head = 0;
    }
  }
  return result;
}

}  // namespace TevAudio
