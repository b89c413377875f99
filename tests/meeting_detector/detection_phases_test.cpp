#include "meeting_detector/detection_phases.h"

#include <gtest/gtest.h>

namespace tev_desktop_lib::meeting_detector {
namespace {

const CallApp kZoom{"us.zoom.xos", "Zoom", false};
const CallApp kTeams{"com.microsoft.teams", "Microsoft Teams", false};
const CallApp kFaceTime{"com.apple.facetime", "FaceTime", false};
const CallApp kChrome{"com.google.chrome", "Chrome", true};

Process recording(const CallApp& app) { return {app.id, app.name, app.browser, true, false}; }
Process playing(const CallApp& app) { return {app.id, app.name, app.browser, false, true}; }

DetectionConfig config_with(std::uint32_t grace_minutes = 2,
                            DetectionMode mode = DetectionMode::Ask,
                            std::map<std::string, DetectionMode> overrides = {}) {
  MeetingSettings settings;
  settings.endGraceMinutes = grace_minutes;
  settings.mode = mode;
  settings.appOverrides = std::move(overrides);
  return DetectionConfig::from(settings);
}

TEST(DetectionPhases, ObservationPicksTheCallsApplication) {
  struct Case {
    const char* what;
    std::vector<Process> processes;
    std::optional<CallApp> followed;
    std::optional<CallApp> call_app;
    std::set<std::string> mic_apps;
    bool any_audio;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt, {}, false},
      {"sound only", {playing(kChrome)}, std::nullopt, std::nullopt, {}, true},
      {"native before browser",
       {recording(kChrome), recording(kZoom)},
       std::nullopt,
       kZoom,
       {kChrome.id, kZoom.id},
       true},
      {"smaller id between natives",
       {recording(kZoom), recording(kTeams)},
       std::nullopt,
       kTeams,
       {kTeams.id, kZoom.id},
       true},
      {"followed app stays",
       {recording(kTeams), recording(kZoom)},
       kZoom,
       kZoom,
       {kTeams.id, kZoom.id},
       true},
      {"same app twice counted once",
       {recording(kZoom), recording(kZoom)},
       std::nullopt,
       kZoom,
       {kZoom.id},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto observation = build_observation(c.processes, c.followed);
    EXPECT_EQ(observation.call_app, c.call_app);
    EXPECT_EQ(observation.mic_apps, c.mic_apps);
    EXPECT_EQ(observation.any_audio, c.any_audio);
  }
}

TEST(DetectionPhases, Transitions) {
  using Actions = std::vector<DetectionAction>;
  const auto zoom_call = build_observation({recording(kZoom)}, std::nullopt);
  const auto teams_call = build_observation({recording(kTeams)}, std::nullopt);
  const auto facetime_over_teams = build_observation({recording(kFaceTime)}, kTeams);
  const auto sound_only = build_observation({playing(kChrome)}, std::nullopt);
  const DetectionObservation silence;
  struct Case {
    const char* what;
    DetectionState from;
    DetectionObservation observation;
    std::uint64_t now;
    DetectionConfig config;
    DetectionState to;
    std::optional<std::uint64_t> deadline;
    Actions actions;
  };
  const Case cases[] = {
      {"idle stays idle", Idle{}, silence, 10'000, config_with(), Idle{}, std::nullopt, {}},
      {"idle to candidate",
       Idle{},
       zoom_call,
       10'000,
       config_with(),
       Candidate{10'000, kZoom},
       13'000,
       {}},
      {"idle hears sound only",
       Idle{},
       sound_only,
       10'000,
       config_with(),
       Candidate{},
       std::nullopt,
       {}},
      {"1 ms before confirmation",
       Candidate{10'000, kZoom},
       zoom_call,
       12'999,
       config_with(),
       Candidate{10'000, kZoom},
       13'000,
       {}},
      {"confirmed, ask",
       Candidate{10'000, kZoom},
       zoom_call,
       13'000,
       config_with(),
       Active{kZoom},
       std::nullopt,
       {Detected{kZoom, DetectionMode::Ask}}},
      {"confirmed, override off",
       Candidate{10'000, kZoom},
       zoom_call,
       13'000,
       config_with(2, DetectionMode::Ask, {{kZoom.id, DetectionMode::Off}}),
       Active{kZoom},
       std::nullopt,
       {}},
      {"confirmed, mode off, override auto",
       Candidate{10'000, kZoom},
       zoom_call,
       13'000,
       config_with(2, DetectionMode::Off, {{kZoom.id, DetectionMode::Auto}}),
       Active{kZoom},
       std::nullopt,
       {Detected{kZoom, DetectionMode::Auto}}},
      {"candidate changes app",
       Candidate{10'000, kZoom},
       teams_call,
       12'000,
       config_with(),
       Candidate{12'000, kTeams},
       15'000,
       {}},
      {"candidate loses app, sound plays",
       Candidate{10'000, kZoom},
       sound_only,
       12'000,
       config_with(),
       Candidate{},
       std::nullopt,
       {}},
      {"candidate falls silent",
       Candidate{10'000, kZoom},
       silence,
       12'000,
       config_with(),
       Idle{},
       std::nullopt,
       {}},
      {"clock step back counts as no time",
       Candidate{10'000, kZoom},
       zoom_call,
       5'000,
       config_with(),
       Candidate{10'000, kZoom},
       13'000,
       {}},
      {"active stays",
       Active{kZoom},
       zoom_call,
       40'000,
       config_with(),
       Active{kZoom},
       std::nullopt,
       {}},
      {"zoom leaves: capped grace",
       Active{kZoom},
       silence,
       50'000,
       config_with(2),
       Ending{kZoom, 50'000},
       58'000,
       {}},
      {"teams leaves: full grace",
       Active{kTeams},
       silence,
       100'000,
       config_with(1),
       Ending{kTeams, 100'000},
       160'000,
       {}},
      {"1 ms before the capped grace",
       Ending{kZoom, 50'000},
       silence,
       57'999,
       config_with(2),
       Ending{kZoom, 50'000},
       58'000,
       {}},
      {"zoom's grace over",
       Ending{kZoom, 50'000},
       silence,
       58'000,
       config_with(2),
       Idle{},
       std::nullopt,
       {Ended{kZoom}}},
      {"grace over with sound playing",
       Ending{kZoom, 50'000},
       sound_only,
       58'000,
       config_with(2),
       Candidate{},
       std::nullopt,
       {Ended{kZoom}}},
      {"teams back in time",
       Ending{kTeams, 100'000},
       teams_call,
       159'000,
       config_with(1),
       Active{kTeams},
       std::nullopt,
       {}},
      {"another app takes the microphone",
       Ending{kTeams, 100'000},
       facetime_over_teams,
       101'000,
       config_with(1),
       Candidate{101'000, kFaceTime},
       104'000,
       {Ended{kTeams}}},
      {"ending instant after now",
       Ending{kTeams, 100'000},
       silence,
       90'000,
       config_with(1),
       Ending{kTeams, 100'000},
       160'000,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DetectionStep step = advance_detection(c.from, c.observation, c.now, c.config);
    EXPECT_EQ(step.state, c.to);
    EXPECT_EQ(step.deadline, c.deadline);
    EXPECT_EQ(step.actions, c.actions);
  }
}

TEST(DetectionPhases, PhaseWordsAndFollowedApp) {
  EXPECT_STREQ(phase_word(Idle{}), "idle");
  EXPECT_STREQ(phase_word(Candidate{}), "candidate");
  EXPECT_STREQ(phase_word(Active{kZoom}), "active");
  EXPECT_STREQ(phase_word(Ending{kZoom, 1}), "ending");
  EXPECT_EQ(followed_app(Candidate{}), std::nullopt);
  EXPECT_EQ(followed_app(Candidate{1, kZoom}), kZoom);
  EXPECT_EQ(followed_app(Ending{kTeams, 1}), kTeams);
}

}  // namespace
}  // namespace tev_desktop_lib::meeting_detector
