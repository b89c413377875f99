#pragma once

// A recorder on the fake sound system, its own event queue and hand-driven delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/event_queue.h"
#include "audio/recorder/recorder.h"
#include "platform/audio/fake_audio_system.h"

namespace TevAudio::testing {

using namespace std::chrono_literals;

// Delayed work runs only when the test advances the clock. Each due task runs at its own
// deadline, and the recorder's queue settles before the next one, so work scheduled by a task is
// timed from that task's moment, as on the real clock.
class ManualDelays : public DelayScheduler {
 public:
  void after(std::chrono::nanoseconds delay, std::function<void()> task) override {
    std::lock_guard guard(lock_);
    pending_.push_back({now_ + delay, sequence_++, std::move(task)});
  }

  void advance(std::chrono::nanoseconds by, const std::function<void()>& settle) {
    const auto target = now_ + by;
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard guard(lock_);
        auto due = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) {
          return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
        });
        if (due == pending_.end() || due->deadline > target) break;
        now_ = due->deadline;
        task = std::move(due->task);
        pending_.erase(due);
      }
      task();
      settle();
    }
    std::lock_guard guard(lock_);
    now_ = target;
  }

 private:
  struct Pending {
    std::chrono::nanoseconds deadline;
    uint64_t sequence;
    std::function<void()> task;
  };
  std::mutex lock_;
  std::chrono::nanoseconds now_{0};
  uint64_t sequence_ = 0;
  std::vector<Pending> pending_;
};

struct Event {
  std::string type;
  std::string code;
  std::string message;
  nlohmann::json json;
};

class RecorderFixture : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/tev-recorder-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    makeRecorder(tev::audio::FakeSettings::standard());
  }

  void TearDown() override {
    recorder.reset();
    system.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  void makeRecorder(tev::audio::FakeSettings settings) {
    recorder.reset();
    system = std::make_shared<tev::audio::FakeAudioSystem>(std::move(settings));
    delays = std::make_shared<ManualDelays>();
    Recorder::Dependencies dependencies;
    auto fake = system;
    dependencies.system = [fake] { return fake; };
    dependencies.events = &events;
    dependencies.delays = delays;
    dependencies.drainTimer = DrainTimer::off;
    recorder = Recorder::create(std::move(dependencies));
  }

  // Lets notifications reach the state queue, then moves the manual clock.
  void advance(std::chrono::nanoseconds by) {
    recorder->sync();
    delays->advance(by, [this] { recorder->sync(); });
  }

  // Delivers `seconds` of audio in one-second steps, draining the writers after each.
  void record(double seconds) {
    for (double done = 0; done < seconds; done += 1.0) {
      system->pump(std::min(1.0, seconds - done));
      recorder->drainNow();
    }
  }

  // After a second of playing, the system track holds the player's sound and the capture was
  // never reported unavailable.
  void expectSystemTrackRecorded() {
    record(1);
    double mic = -160, sys = -160;
    recorder->levels(&mic, &sys);
    EXPECT_GT(sys, -30) << "the system track holds its sound";
    for (const auto& event : takeEvents()) {
      EXPECT_NE(event.code, "system_audio_unavailable") << event.message;
    }
  }

  std::vector<Event> takeEvents() {
    std::vector<Event> taken;
    std::lock_guard guard(events.lockRef());
    char buffer[4096];
    while (events.popInto(buffer, sizeof buffer) > 0) {
      auto json = nlohmann::json::parse(buffer);
      taken.push_back(
          {json.value("type", ""), json.value("code", ""), json.value("message", ""), json});
    }
    return taken;
  }

  static std::vector<std::string> codes(const std::vector<Event>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) result.push_back(event.type + "/" + event.code);
    return result;
  }

  std::string dir(const std::string& name) { return (root / name).string(); }

  std::filesystem::path root;
  EventQueue events;
  std::shared_ptr<tev::audio::FakeAudioSystem> system;
  std::shared_ptr<ManualDelays> delays;
  std::shared_ptr<Recorder> recorder;
};

inline tev::audio::FakeDevice fakeDevice(std::string id, std::string name, double rate,
                                         uint32_t channels) {
  tev::audio::FakeDevice device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.rate = rate;
  device.channels = channels;
  return device;
}

}  // namespace TevAudio::testing
