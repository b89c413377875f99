#include "recorder/task_group.h"

namespace tev_desktop_lib::recorder {

TaskGroup::~TaskGroup() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    all.splice(all.end(), workers_);
    all.splice(all.end(), finished_);
  }
  for (auto& worker : all) worker.thread.request_stop();
  all.clear();  // joins
}

void TaskGroup::reap_locked() {
  // Threads that finished are joined here, off their own stack, so the list stays short.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      auto next = std::next(it);
      finished_.splice(finished_.end(), workers_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void TaskGroup::spawn(std::function<void(std::stop_token)> task) {
  std::list<Worker> to_join;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    reap_locked();
    // Joining a finished thread from itself would deadlock; keep the caller's own entry.
    for (auto it = finished_.begin(); it != finished_.end();) {
      auto next = std::next(it);
      if (it->thread.get_id() != std::this_thread::get_id()) {
        to_join.splice(to_join.end(), finished_, it);
      }
      it = next;
    }
    workers_.emplace_back();
    auto worker = std::prev(workers_.end());
    ++running_;
    worker->thread = std::jthread([this, worker, task = std::move(task)](std::stop_token stop) {
      task(stop);
      std::lock_guard inner(mutex_);
      worker->done = true;
      --running_;
      idle_.notify_all();
    });
  }
  to_join.clear();
}

void TaskGroup::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

bool TaskGroup::close(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (auto& worker : workers_) worker.thread.request_stop();
  return idle_.wait_for(lock, grace, [this] { return running_ == 0; });
}

}  // namespace tev_desktop_lib::recorder
