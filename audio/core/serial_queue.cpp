#include "audio/core/serial_queue.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <latch>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace TevAudio {

namespace {
thread_local const void* currentQueueState = nullptr;
}

struct SerialQueue::State {
  struct Delayed {
    Clock::time_point deadline;
    uint64_t order;
    Task task;
    bool operator>(const Delayed& other) const {
      return deadline != other.deadline ? deadline > other.deadline : order > other.order;
    }
  };

  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> ready;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed;
  uint64_t nextOrder = 0;
  bool stopping = false;

  void run() {
    currentQueueState = this;
    std::unique_lock guard(mutex);
    while (true) {
      const auto now = Clock::now();
      while (!stopping && !delayed.empty() && delayed.top().deadline <= now) {
        ready.push_back(std::move(const_cast<Delayed&>(delayed.top()).task));
        delayed.pop();
      }
      if (!ready.empty()) {
        Task task = std::move(ready.front());
        ready.pop_front();
        guard.unlock();
        try {
          task();
        } catch (...) {
          // A task that throws ends there; the queue and the process go on. Owners that must
          // react to a failure catch it inside their own tasks.
        }
        task = nullptr;  // captured state is released on the queue, not under the mutex
        guard.lock();
        continue;
      }
      if (stopping) {
        return;
      }
      if (delayed.empty()) {
        wake.wait(guard);
      } else {
        // A copy: wait_until reads the deadline again after waking, when the heap may have
        // grown (reallocated) or been cleared by the destructor.
        const Clock::time_point deadline = delayed.top().deadline;
        wake.wait_until(guard, deadline);
      }
    }
  }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  std::thread thread([state = state_] {
    // Thread names are limited to 15 bytes; keep the label's distinctive tail.
    const std::string& label = state->label;
    const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
    state->run();
  });
  thread.detach();
  // The thread holds its own reference to the state, so it may outlive this object when the
  // queue is released from one of its own tasks; otherwise the destructor waits for it below.
}

SerialQueue::~SerialQueue() {
  const bool onQueue = isCurrent();
  std::shared_ptr<std::latch> finished;
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
    decltype(state_->delayed) none;
    state_->delayed.swap(none);
    if (!onQueue) {
      finished = std::make_shared<std::latch>(1);
      state_->ready.push_back([finished] { finished->count_down(); });
    }
  }
  state_->wake.notify_all();
  if (finished) {
    finished->wait();
  }
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return currentQueueState == state_.get(); }

// Both wake the thread while still holding the lock: once it is released the task may run and
// drop the last reference to this queue, so nothing of `this` may be touched afterwards.
void SerialQueue::async(Task task) {
  std::lock_guard guard(state_->mutex);
  state_->ready.push_back(std::move(task));
  state_->wake.notify_one();
}

void SerialQueue::asyncAfter(Clock::duration delay, Task task) {
  std::lock_guard guard(state_->mutex);
  if (state_->stopping) {
    return;
  }
  state_->delayed.push(State::Delayed{Clock::now() + delay, state_->nextOrder++, std::move(task)});
  state_->wake.notify_one();
}

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::latch done(1);
  std::exception_ptr failure;
  async([&] {
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    done.count_down();
  });
  done.wait();
  if (failure) std::rethrow_exception(failure);
}

struct RepeatingTimer::Shared {
  std::atomic<bool> cancelled{false};
  std::function<void()> tick;
  std::chrono::nanoseconds period;
  SerialQueue* queue;

  static void schedule(const std::shared_ptr<Shared>& self, SerialQueue::Clock::time_point due) {
    const auto delay = due - SerialQueue::Clock::now();
    self->queue->asyncAfter(delay, [weak = std::weak_ptr<Shared>(self), due] {
      const auto shared = weak.lock();
      if (!shared || shared->cancelled.load()) {
        return;
      }
      shared->tick();
      if (!shared->cancelled.load()) {
        // Fixed rate: the next tick is due one period after this one was due, not after it ran.
        auto next = due + shared->period;
        const auto now = SerialQueue::Clock::now();
        if (next < now) {
          next = now;
        }
        schedule(shared, next);
      }
    });
  }
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds period,
                               std::function<void()> tick)
    : shared_(std::make_shared<Shared>()) {
  shared_->tick = std::move(tick);
  shared_->period = period;
  shared_->queue = &queue;
  Shared::schedule(shared_, SerialQueue::Clock::now() + period);
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() { shared_->cancelled.store(true); }

}  // namespace TevAudio
