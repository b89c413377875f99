#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace tev_desktop_lib::recorder {

// One lock per key (a session id, a file path), created on first use and dropped when nobody
// holds or waits for it, so the table never grows with the number of sessions ever seen.
class KeyedMutex {
 public:
  class Guard {
   public:
    Guard(KeyedMutex& owner, std::string key);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    KeyedMutex& owner_;
    std::string key_;
  };

  [[nodiscard]] Guard lock(std::string key) { return Guard(*this, std::move(key)); }

 private:
  struct Entry {
    bool held = false;
    int waiters = 0;
  };

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tev_desktop_lib::recorder
