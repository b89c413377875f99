#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace TevAudio {

// The module's one lock for shared state: short critical sections only, never held across a
// call that waits. Not re-entrant; released by the thread that took it. It spins briefly
// (the common case is an uncontended copy of a few thousand samples) and then sleeps on the
// lock word, so a real-time callback that loses the race does not burn its period.
// The word lives on the heap so that its address never moves with the owner.
class UnfairLock {
 public:
  UnfairLock() : pointer_(std::make_unique<std::atomic<uint32_t>>(0)) {}
  UnfairLock(const UnfairLock&) = delete;
  UnfairLock& operator=(const UnfairLock&) = delete;

  void lock() noexcept {
    std::atomic<uint32_t>& word = *pointer_;
    for (int spin = 0; spin < kSpins; ++spin) {
      uint32_t expected = kUnlocked;
      if (word.compare_exchange_weak(expected, kLocked, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        return;
      }
    }
    // Contended: mark the word as having sleepers and wait until it changes.
    while (word.exchange(kContended, std::memory_order_acquire) != kUnlocked) {
      word.wait(kContended, std::memory_order_relaxed);
    }
  }

  bool try_lock() noexcept {
    uint32_t expected = kUnlocked;
    return pointer_->compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed);
  }

  void unlock() noexcept {
    if (pointer_->exchange(kUnlocked, std::memory_order_release) == kContended) {
      pointer_->notify_one();
    }
  }

 private:
  static constexpr uint32_t kUnlocked = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kContended = 2;
  static constexpr int kSpins = 100;

  std::unique_ptr<std::atomic<uint32_t>> pointer_;
};

}  // namespace TevAudio
