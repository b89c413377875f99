#pragma once

// The followed call's phases (idle, candidate, active, ending) and the pure step that advances
// them from one process snapshot. No input or output, no lock, no clock: every instant is passed
// in, in milliseconds on the detector's clock; differences saturate at 0.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "meeting_detector/meeting_settings.h"

namespace tev_desktop_lib::meeting_detector {

struct CallApp {
  std::string id;  // catalog id, lower case
  std::string name;
  bool browser = false;
  bool operator==(const CallApp&) const = default;
};

// One process of a snapshot as the shell reads it.
struct Process {
  std::string app;
  std::string name;
  bool browser = false;
  bool input = false;
  bool output = false;
  bool operator==(const Process&) const = default;
};

struct Idle {
  bool operator==(const Idle&) const = default;
};
// With `app` (and `since`), that application holds the microphone since `since`; without, sound
// plays but nothing listed records.
struct Candidate {
  std::optional<std::uint64_t> since;
  std::optional<CallApp> app;
  bool operator==(const Candidate&) const = default;
};
struct Active {
  CallApp app;
  bool operator==(const Active&) const = default;
};
struct Ending {
  CallApp app;
  std::uint64_t since = 0;
  bool operator==(const Ending&) const = default;
};
using DetectionState = std::variant<Idle, Candidate, Active, Ending>;

// "idle", "candidate", "active", "ending".
[[nodiscard]] const char* phase_word(const DetectionState& state);
// The application the phase follows: a candidate's (when it has one), the active or ending call's.
[[nodiscard]] std::optional<CallApp> followed_app(const DetectionState& state);

struct DetectionObservation {
  std::optional<CallApp> call_app;
  std::set<std::string> mic_apps;  // ascending by bytes
  bool any_audio = false;
};

struct DetectionConfig {
  std::uint64_t confirm_ms = 3000;
  std::uint64_t grace_ms = 120'000;
  std::map<std::string, DetectionMode> app_overrides;
  DetectionMode mode = DetectionMode::Ask;

  [[nodiscard]] static DetectionConfig from(const MeetingSettings& settings);
  [[nodiscard]] DetectionMode effective_mode(const std::string& app_id) const;
  // grace_ms, capped at 8000 ms for the one application that ends its calls abruptly.
  [[nodiscard]] std::uint64_t effective_grace(const std::string& app_id) const;
};

struct Detected {
  CallApp app;
  DetectionMode mode = DetectionMode::Ask;
  bool operator==(const Detected&) const = default;
};
struct Ended {
  CallApp app;
  bool operator==(const Ended&) const = default;
};
using DetectionAction = std::variant<Detected, Ended>;

struct DetectionStep {
  std::optional<std::uint64_t> deadline;
  DetectionState state;
  std::vector<DetectionAction> actions;
};

[[nodiscard]] DetectionObservation build_observation(const std::vector<Process>& processes,
                                                     const std::optional<CallApp>& followed);

[[nodiscard]] DetectionStep advance_detection(const DetectionState& state,
                                              const DetectionObservation& observation,
                                              std::uint64_t now, const DetectionConfig& config);

// a - b, or 0 when b is later.
[[nodiscard]] constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace tev_desktop_lib::meeting_detector
