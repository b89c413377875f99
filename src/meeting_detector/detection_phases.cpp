#include "meeting_detector/detection_phases.h"

#include <algorithm>
#include <tuple>

namespace tev_desktop_lib::meeting_detector {
namespace {

constexpr const char* kCappedGraceApp = "us.zoom.xos";
constexpr std::uint64_t kCappedGraceMs = 8000;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

DetectionStep from_candidate(const Candidate& candidate, const DetectionObservation& observation,
                             std::uint64_t now, const DetectionConfig& config) {
  if (!observation.call_app) {
    if (observation.any_audio) return {std::nullopt, Candidate{}, {}};
    return {std::nullopt, Idle{}, {}};
  }
  const CallApp& app = *observation.call_app;
  const bool same = candidate.since && candidate.app && candidate.app->id == app.id;
  const std::uint64_t start = same ? *candidate.since : now;
  if (saturating_sub(now, start) < config.confirm_ms) {
    return {start + config.confirm_ms, Candidate{start, app}, {}};
  }
  const DetectionMode mode = config.effective_mode(app.id);
  DetectionStep step{std::nullopt, Active{app}, {}};
  if (mode != DetectionMode::Off) step.actions.emplace_back(Detected{app, mode});
  return step;
}

DetectionStep from_ending(const Ending& ending, const DetectionObservation& observation,
                          std::uint64_t now, const DetectionConfig& config) {
  if (observation.mic_apps.contains(ending.app.id)) return {std::nullopt, Active{ending.app}, {}};
  const std::uint64_t grace = config.effective_grace(ending.app.id);
  const bool other_app = observation.call_app && observation.call_app->id != ending.app.id;
  if (other_app || saturating_sub(now, ending.since) >= grace) {
    DetectionStep again = advance_detection(Idle{}, observation, now, config);
    DetectionStep step{again.deadline, std::move(again.state), {Ended{ending.app}}};
    for (auto& action : again.actions) step.actions.push_back(std::move(action));
    return step;
  }
  return {ending.since + grace, ending, {}};
}

}  // namespace

const char* phase_word(const DetectionState& state) {
  return std::visit(
      Overloaded{[](const Idle&) { return "idle"; }, [](const Candidate&) { return "candidate"; },
                 [](const Active&) { return "active"; }, [](const Ending&) { return "ending"; }},
      state);
}

std::optional<CallApp> followed_app(const DetectionState& state) {
  return std::visit(Overloaded{[](const Idle&) -> std::optional<CallApp> { return std::nullopt; },
                               [](const Candidate& c) -> std::optional<CallApp> { return c.app; },
                               [](const Active& a) -> std::optional<CallApp> { return a.app; },
                               [](const Ending& e) -> std::optional<CallApp> { return e.app; }},
                    state);
}

DetectionConfig DetectionConfig::from(const MeetingSettings& settings) {
  DetectionConfig config;
  config.grace_ms = static_cast<std::uint64_t>(settings.endGraceMinutes) * 60'000ULL;
  config.app_overrides = settings.appOverrides;
  config.mode = settings.mode;
  return config;
}

DetectionMode DetectionConfig::effective_mode(const std::string& app_id) const {
  const auto found = app_overrides.find(app_id);
  return found == app_overrides.end() ? mode : found->second;
}

std::uint64_t DetectionConfig::effective_grace(const std::string& app_id) const {
  return app_id == kCappedGraceApp ? std::min(grace_ms, kCappedGraceMs) : grace_ms;
}

DetectionObservation build_observation(const std::vector<Process>& processes,
                                       const std::optional<CallApp>& followed) {
  DetectionObservation observation;
  const Process* first_recording = nullptr;
  for (const Process& process : processes) {
    if (process.input || process.output) observation.any_audio = true;
    if (!process.input) continue;
    observation.mic_apps.insert(process.app);
    // Native before browser, then the smaller id; the earlier of two equal keys.
    if (!first_recording || std::tie(process.browser, process.app) <
                                std::tie(first_recording->browser, first_recording->app)) {
      first_recording = &process;
    }
  }
  if (followed && observation.mic_apps.contains(followed->id)) {
    observation.call_app = followed;
  } else if (first_recording) {
    observation.call_app =
        CallApp{first_recording->app, first_recording->name, first_recording->browser};
  }
  return observation;
}

DetectionStep advance_detection(const DetectionState& state,
                                const DetectionObservation& observation, std::uint64_t now,
                                const DetectionConfig& config) {
  return std::visit(
      Overloaded{
          [&](const Idle&) -> DetectionStep {
            if (observation.call_app || observation.any_audio) {
              return from_candidate(Candidate{}, observation, now, config);
            }
            return {std::nullopt, Idle{}, {}};
          },
          [&](const Candidate& candidate) {
            return from_candidate(candidate, observation, now, config);
          },
          [&](const Active& active) -> DetectionStep {
            if (observation.mic_apps.contains(active.app.id)) return {std::nullopt, active, {}};
            return {now + config.effective_grace(active.app.id), Ending{active.app, now}, {}};
          },
          [&](const Ending& ending) { return from_ending(ending, observation, now, config); }},
      state);
}

}  // namespace tev_desktop_lib::meeting_detector
