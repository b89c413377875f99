#pragma once

// The updater's tasks on a virtual clock with a scripted self-update component, a fake shell and
// a real run time.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/updater_state.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/waiter.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "updater/update_service.h"

namespace tev_desktop_lib::updater {

// Time moves only when the test says so; sleepers wake in deadline order.
class VirtualClock final : public UpdateClock {
 public:
  std::chrono::nanoseconds now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  tev::runtime::Task<void> sleep(std::chrono::nanoseconds duration) override {
    co_await tev::runtime::detail::suspend<bool>(
        [this, duration](tev::runtime::detail::WaiterPtr<bool> waiter) {
          std::lock_guard lock(mutex_);
          sleepers_.push_back({now_ + duration, std::move(waiter)});
          changed_.notify_all();
        });
  }

  void advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
      if (it->deadline <= now_ && it->waiter->claim()) {
        it->waiter->resume(true);
        it = sleepers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Waits (in real time, generously) until `count` tasks sleep on this clock.
  bool wait_for_sleepers(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return sleepers_.size() >= count; });
  }

  std::size_t sleepers() {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
  }

  // Lets go of the tasks still asleep, once the run time has stopped. A sleeper's frame holds
  // this clock (the check loops keep it in a local), so without this the clock and the frames
  // keep each other alive; dropped here, the run time destroys the frames it was handed.
  void drop_sleepers() {
    std::vector<Sleeper> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(sleepers_);
    }
  }

 private:
  struct Sleeper {
    std::chrono::nanoseconds deadline;
    tev::runtime::detail::WaiterPtr<bool> waiter;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::nanoseconds now_{1'000'000'000};
  std::vector<Sleeper> sleepers_;
};

// Answers checks from a script; downloads deliver scripted chunks; installs answer a result.
struct ScriptedComponent {
  std::mutex mutex;
  std::deque<tev::Result<std::optional<tev::update::UpdateDescriptor>, std::string>> checks;
  int check_count = 0;
  int download_count = 0;
  int install_count = 0;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
  std::function<void()> during_download;  // runs after the chunks
  tev::Result<void, std::string> download_result;
  tev::Result<void, std::string> install_result;
  std::function<void()> before_check;  // e.g. blocks until released
};

class ComponentHandle final : public tev::update::UpdateComponent {
 public:
  explicit ComponentHandle(std::shared_ptr<ScriptedComponent> script)
      : script_(std::move(script)) {}

  tev::Result<std::optional<tev::update::UpdateDescriptor>, std::string> check() override {
    if (script_->before_check) script_->before_check();
    std::lock_guard lock(script_->mutex);
    ++script_->check_count;
    if (script_->checks.empty()) return std::optional<tev::update::UpdateDescriptor>();
    auto next = script_->checks.front();
    if (script_->checks.size() > 1) script_->checks.pop_front();
    return next;
  }
  tev::Result<std::filesystem::path, std::string> download(
      const tev::update::UpdateDescriptor&, const tev::update::ChunkCallback& on_chunk) override {
    ++script_->download_count;
    for (const auto& [length, total] : script_->chunks) on_chunk(length, total);
    if (script_->during_download) script_->during_download();
    if (!script_->download_result) return tev::fail(script_->download_result.error());
    return std::filesystem::path("/nowhere/package.tar.gz");
  }
  tev::Result<void, std::string> install(const tev::update::UpdateDescriptor&,
                                         const std::filesystem::path&) override {
    ++script_->install_count;
    return script_->install_result;
  }

 private:
  std::shared_ptr<ScriptedComponent> script_;
};

inline tev::update::UpdateDescriptor offer(std::string version,
                                           std::optional<std::string> notes = std::nullopt) {
  tev::update::UpdateDescriptor update;
  update.version = std::move(version);
  update.current_version = "0.2.15";
  update.notes = std::move(notes);
  update.url = "https://updates.test/tev.tar.gz";
  update.signature = "sig";
  return update;
}

class UpdaterFixture : public ::testing::Test {
 protected:
  explicit UpdaterFixture(UpdatedBy updated_by = UpdatedBy::Self) : runtime_(2, 2) {
    // A per-user installation for the installer's test: a folder with the executable and the
    // marker.
    installation_ = std::filesystem::temp_directory_path() /
                    ("tev-updater-test-" + std::to_string(::getpid()) + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(installation_);
    std::ofstream(installation_ / "tev") << "#!/bin/sh\n";
    std::ofstream(installation_ / "self-update") << "0.2.15\n";
    executable_ = installation_ / "tev";
    state_ = std::make_shared<lib::UpdaterState>();
    app_.manage(state_);
    app_.add_window("main");
    UpdateServices services;
    services.current_version = "0.2.15";
    services.updated_by = updated_by;
    services.clock = clock_;
    services.make_component =
        [script =
             script_]() -> tev::Result<std::unique_ptr<tev::update::UpdateComponent>, std::string> {
      return std::unique_ptr<tev::update::UpdateComponent>(
          std::make_unique<ComponentHandle>(script));
    };
    services.recording_running = [this] { return recording_.load(); };
    services.restart = [this](tev::webview::AppHandle&) { restarts_.fetch_add(1); };
    services.executable = executable_;
    service_ = std::make_shared<UpdateService>(runtime_, services);
    app_.manage(service_);
  }

  ~UpdaterFixture() override {
    runtime_.shutdown();
    clock_->drop_sleepers();
    std::error_code ignored;
    std::filesystem::remove_all(installation_, ignored);
  }

  // The phases of every "updater://status" sent so far.
  std::vector<std::string> published_phases() const {
    std::vector<std::string> phases;
    for (const auto& event : app_.emitted()) {
      if (event.event == "updater://status") phases.push_back(event.payload["phase"]);
    }
    return phases;
  }

  // Polls (in real time, generously) until the condition holds.
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  tev::runtime::Runtime runtime_;
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<ScriptedComponent> script_ = std::make_shared<ScriptedComponent>();
  tev::webview::FakeAppHandle app_;
  std::shared_ptr<lib::UpdaterState> state_;
  std::shared_ptr<UpdateService> service_;
  std::atomic<bool> recording_{false};
  std::atomic<int> restarts_{0};
  std::filesystem::path installation_;
  std::optional<std::filesystem::path> executable_;
};

}  // namespace tev_desktop_lib::updater
