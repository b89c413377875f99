#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting_detector/detector_clock.h"
#include "meeting_detector/meeting_host.h"
#include "tev_audio.h"

namespace tev_desktop_lib::meeting_detector::testing_support {

// Both clocks under the test's hand; a suspend moves only the boot-time clock.
class ManualMeetingClock final : public MeetingClock {
 public:
  std::chrono::nanoseconds monotonic() override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  std::chrono::nanoseconds boottime() override {
    std::lock_guard lock(mutex_);
    return boottime_;
  }
  void advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    monotonic_ += span;
    boottime_ += span;
  }
  void suspend(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    boottime_ += span;
  }

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds monotonic_{std::chrono::hours(1)};
  std::chrono::nanoseconds boottime_{std::chrono::hours(2)};
};

struct Emitted {
  std::string event;
  std::string payload;
};

// Records what meeting detection asks of the application. The recorder is a small model: a
// start makes a session "sid-N" the active recording, a stop ends it.
class FakeMeetingHost final : public MeetingHost {
 public:
  std::optional<ActiveRecordingInfo> active_recording() override {
    std::lock_guard lock(mutex);
    return active;
  }
  std::int32_t mic_permission() override {
    std::lock_guard lock(mutex);
    return mic;
  }
  std::optional<bool> has_refresh_token() override {
    std::lock_guard lock(mutex);
    ++keychain_checks;
    return signed_in;
  }
  std::int32_t meeting_snapshot(char* buffer, std::int32_t capacity) override {
    std::lock_guard lock(mutex);
    ++snapshots;
    if (real_snapshot) return tev_meeting_snapshot(buffer, capacity, 0);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [app, name, browser, input] : processes) {
      list.push_back({{"app", app},
                      {"name", name},
                      {"kind", browser ? "browser" : "native"},
                      {"input", input},
                      {"output", !input},
                      {"pid", 1},
                      {"bundle_id", app}});
    }
    const std::string text = nlohmann::json{{"processes", list}, {"ts", 0}}.dump();
    const auto n = static_cast<std::int32_t>(text.size());
    if (!buffer || n >= capacity) return ~n;
    std::copy(text.begin(), text.end(), buffer);
    buffer[n] = '\0';
    return n;
  }
  tev::Result<std::string, recorder::RecorderError> start_session(bool may_ask) override {
    std::lock_guard lock(mutex);
    start_asks.push_back(may_ask);
    if (active) return tev::fail(recorder::RecorderError::AlreadyRecording);
    if (start_error) return tev::fail(*start_error);
    const std::string id = "sid-" + std::to_string(start_asks.size());
    active = ActiveRecordingInfo{id, true};
    return id;
  }
  tev::Result<void, recorder::RecorderError> stop_recording(const std::string& id) override {
    std::lock_guard lock(mutex);
    stops.push_back(id);
    if (!active || active->session_id != id)
      return tev::fail(recorder::RecorderError::NotRecording);
    active.reset();
    return {};
  }
  void post_notification(const std::string& identifier, const std::string& title,
                         const std::string& body) override {
    std::lock_guard lock(mutex);
    notifications.push_back(identifier + "|" + title + "|" + body);
  }
  std::int32_t notify_authorization() override { return 0; }
  void notify_request_authorization() override {
    std::lock_guard lock(mutex);
    ++notification_requests;
  }
  void hide_dock_after(std::chrono::nanoseconds) override {
    std::lock_guard lock(mutex);
    ++dock_hides;
  }
  void show_dock_tile() override {
    std::lock_guard lock(mutex);
    ++dock_tiles;
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(event), std::move(payload)});
  }

  // Test side.
  std::vector<std::string> payloads(const std::string& event) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : emitted) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }
  void set_processes(std::vector<std::tuple<std::string, std::string, bool, bool>> list) {
    std::lock_guard lock(mutex);
    processes = std::move(list);
  }

  std::mutex mutex;
  std::optional<ActiveRecordingInfo> active;
  std::int32_t mic = 2;
  std::optional<bool> signed_in = true;
  std::optional<recorder::RecorderError> start_error;
  bool real_snapshot = false;  // ask the audio module instead of `processes`
  // app, name, browser, input (else output)
  std::vector<std::tuple<std::string, std::string, bool, bool>> processes;
  int keychain_checks = 0;
  int snapshots = 0;
  int notification_requests = 0;
  int dock_hides = 0;
  int dock_tiles = 0;
  std::vector<bool> start_asks;
  std::vector<std::string> stops;
  std::vector<std::string> notifications;
  std::vector<Emitted> emitted;
};

}  // namespace tev_desktop_lib::meeting_detector::testing_support
