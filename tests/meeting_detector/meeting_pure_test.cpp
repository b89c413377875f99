// The pure rules of meeting detection: settings patches, application ids, the decisions on a
// detected or ended call, the status record, the reading of snapshots and the detector's clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "meeting_detector/detector_clock.h"
#include "meeting_detector/meeting_decision.h"
#include "meeting_detector/meeting_settings.h"
#include "meeting_detector/meeting_status.h"
#include "meeting_detector/process_snapshot_reader.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(MeetingPatch, Rules) {
  struct Case {
    const char* patch;
    const char* result;  // the compact settings after, or "error: <text>" of apply_patch
  };
  const Case cases[] = {
      {R"({"endGraceMinutes": 45})",
       R"({"mode":"ask","endGraceMinutes":30,"silenceStopMinutes":5,"appOverrides":{},"firstRunNoticeShown":false})"},
      {R"({"endGraceMinutes": 0, "silenceStopMinutes": 0})",
       R"({"mode":"ask","endGraceMinutes":1,"silenceStopMinutes":0,"appOverrides":{},"firstRunNoticeShown":false})"},
      {R"({"endGraceMinutes": null, "mode": "off"})",
       R"({"mode":"off","endGraceMinutes":2,"silenceStopMinutes":5,"appOverrides":{},"firstRunNoticeShown":false})"},
      {R"({"appOverrides": {" US.Zoom.XOS ": "auto", "com.hnc.discord": null}})",
       R"({"mode":"ask","endGraceMinutes":2,"silenceStopMinutes":5,"appOverrides":{"us.zoom.xos":"auto"},"firstRunNoticeShown":false})"},
      {R"({"appOverrides": {"": "off"}})", "error: That app isn't recognised."},
      {R"({"appOverrides": {"a b": "off"}})", "error: That app isn't recognised."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const auto patch = parse_settings_patch(Json::parse(c.patch));
    ASSERT_TRUE(patch) << patch.error();
    const auto next = apply_patch(MeetingSettings{}, *patch);
    const std::string got = next ? meeting_settings_json(*next) : "error: " + next.error();
    EXPECT_EQ(got, c.result);
  }
}

TEST(MeetingPatch, ArgumentErrorsNameTheKey) {
  struct Case {
    const char* patch;
    const char* names;
  };
  const Case cases[] = {
      {R"({"firstRunNoticeShown": true})", "firstRunNoticeShown"},
      {R"({"mode": "Auto"})", "mode"},
      {R"({"mode": 1})", "mode"},
      {R"({"endGraceMinutes": -1})", "endGraceMinutes"},
      {R"({"endGraceMinutes": 2.5})", "endGraceMinutes"},
      {R"({"silenceStopMinutes": 4294967296})", "silenceStopMinutes"},
      {R"({"silenceStopMinutes": "5"})", "silenceStopMinutes"},
      {R"({"appOverrides": []})", "appOverrides"},
      {R"({"appOverrides": {"us.zoom.xos": "never"}})", "us.zoom.xos"},
      {R"([])", "patch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const auto patch = parse_settings_patch(Json::parse(c.patch));
    ASSERT_FALSE(patch);
    EXPECT_NE(patch.error().find(c.names), std::string::npos) << patch.error();
  }
  const auto largest = parse_settings_patch(Json::parse(R"({"endGraceMinutes": 4294967295})"));
  ASSERT_TRUE(largest);
  EXPECT_EQ(apply_patch(MeetingSettings{}, *largest)->endGraceMinutes, 30u);
}

TEST(MeetingPatch, OverrideLimitAndAutoRequest) {
  MeetingSettings full;
  for (int i = 0; i < 64; ++i) full.appOverrides["app" + std::to_string(i)] = DetectionMode::Ask;
  Json more = Json::object();
  more["appOverrides"]["us.zoom.xos"] = "off";
  const auto patch = parse_settings_patch(more);
  ASSERT_TRUE(patch);
  const auto refused = apply_patch(full, *patch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Too many apps have their own setting.");
  // Replacing one of the 64 is fine.
  const auto replace = parse_settings_patch(Json::parse(R"({"appOverrides": {"app3": "off"}})"));
  EXPECT_TRUE(apply_patch(full, *replace));

  EXPECT_TRUE(parse_settings_patch(Json::parse(R"({"mode": "auto"})"))->asks_for_auto());
  EXPECT_TRUE(
      parse_settings_patch(Json::parse(R"({"appOverrides": {"x": "auto"}})"))->asks_for_auto());
  EXPECT_FALSE(parse_settings_patch(Json::parse(R"({"mode": "ask"})"))->asks_for_auto());

  MeetingSettings off;
  off.mode = DetectionMode::Off;
  off.appOverrides["us.zoom.xos"] = DetectionMode::Off;
  EXPECT_FALSE(detection_enabled(off));
  off.appOverrides["us.zoom.xos"] = DetectionMode::Ask;
  EXPECT_TRUE(detection_enabled(off));
}

TEST(MeetingAppIds, Normalisation) {
  struct Case {
    const char* text;
    const char* id;  // "-" refused
  };
  const std::string longest(128, 'a');
  const std::string too_long(129, 'a');
  const Case cases[] = {
      {"us.zoom.xos", "us.zoom.xos"},
      {"  US.Zoom.XOS\t", "us.zoom.xos"},
      {"cisco-systems.spark", "cisco-systems.spark"},
      {"a_b", "a_b"},
      {"", "-"},
      {"   ", "-"},
      {"a b", "-"},
      {"zoom!", "-"},
      {"ü", "-"},
      {longest.c_str(), longest.c_str()},
      {too_long.c_str(), "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = normalize_app_id(c.text);
    EXPECT_EQ(id.value_or("-"), c.id);
  }
}

TEST(MeetingDecisions, DetectedCall) {
  const std::optional<ActiveRecordingInfo> none;
  const std::optional<ActiveRecordingInfo> running = ActiveRecordingInfo{"s", false};
  struct Case {
    std::optional<ActiveRecordingInfo> active;
    DetectionMode mode;
    std::int32_t mic;
    MeetingDecision decision;
  };
  const Case cases[] = {
      {running, DetectionMode::Auto, 2, LeaveAlone{}},
      {none, DetectionMode::Off, 2, LeaveAlone{}},
      {none, DetectionMode::Ask, 1, MicrophoneOff{}},
      {none, DetectionMode::Auto, 1, MicrophoneOff{}},
      {none, DetectionMode::Auto, 2, StartAutomatically{}},
      {none, DetectionMode::Ask, 2, Prompt{false}},
      {none, DetectionMode::Ask, 0, Prompt{true}},
      {none, DetectionMode::Auto, 0, Prompt{true}},
      {none, DetectionMode::Auto, 7, Prompt{true}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decide_detected(cases[i].mode, cases[i].active, cases[i].mic), cases[i].decision);
  }
}

TEST(MeetingDecisions, EndedCall) {
  struct Case {
    std::optional<ActiveRecordingInfo> active;
    std::optional<std::string> call_session;
    bool stop;
  };
  const Case cases[] = {
      {ActiveRecordingInfo{"s1", true}, "s1", true},
      {ActiveRecordingInfo{"s1", false}, "s1", false},
      {ActiveRecordingInfo{"s1", true}, "s2", false},
      {ActiveRecordingInfo{"s1", true}, std::nullopt, false},
      {std::nullopt, "s1", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decide_stop(cases[i].active, cases[i].call_session), cases[i].stop);
  }
}

TEST(MeetingStatusRecord, Building) {
  const CallApp zoom{"us.zoom.xos", "Zoom", false};
  lib::MeetingFields fields;
  fields.signed_in = true;
  EXPECT_EQ(status_json(build_meeting_status(fields, std::nullopt, 2)),
            R"({"enabled":true,"signedIn":true,"phase":"idle","app":null,"meetingId":null,)"
            R"("recording":false,"prompt":null,"microphone":"granted"})");
  fields.detection = Candidate{};
  auto status = build_meeting_status(fields, std::nullopt, 1);
  EXPECT_EQ(status.phase, "candidate");
  EXPECT_FALSE(status.app);
  EXPECT_EQ(status.microphone, "denied");
  fields.detection = Candidate{5, zoom};
  EXPECT_EQ(build_meeting_status(fields, std::nullopt, 0).app, zoom);

  fields.detection = Active{zoom};
  fields.call = CurrentCall{"m1", zoom.id, zoom.name, false, std::nullopt, 0, std::nullopt};
  // The person's own recording is not the call's.
  EXPECT_FALSE(build_meeting_status(fields, ActiveRecordingInfo{"mine", false}, 2).recording);
  fields.call->session_id = "s1";
  EXPECT_TRUE(build_meeting_status(fields, ActiveRecordingInfo{"s1", true}, 2).recording);
  // Stopped by the person: the call stays, the recording does not.
  status = build_meeting_status(fields, std::nullopt, 2);
  EXPECT_FALSE(status.recording);
  EXPECT_EQ(status.meetingId, "m1");
  EXPECT_EQ(status_json(status),
            R"({"enabled":true,"signedIn":true,"phase":"active","app":{"id":"us.zoom.xos",)"
            R"("name":"Zoom","browser":false},"meetingId":"m1","recording":false,"prompt":null,)"
            R"("microphone":"granted"})");
  EXPECT_EQ(ended_json("m1", zoom, true),
            R"({"meetingId":"m1","appId":"us.zoom.xos","appName":"Zoom","stopped":true})");
  EXPECT_EQ(
      detected_json("m1", zoom, DetectionMode::Auto),
      R"({"meetingId":"m1","appId":"us.zoom.xos","appName":"Zoom","browser":false,"mode":"auto"})");
}

TEST(MeetingSnapshotReading, Documents) {
  struct Case {
    const char* text;
    int processes;  // -1: unreadable
  };
  const Case cases[] = {
      {R"({"processes":[{"app":"us.zoom.xos","name":"Zoom","kind":"native","input":true,"output":false,"pid":3,"bundle_id":"zoom"}],"ts":1})",
       1},
      {R"({"ts":1})", 0},
      {R"(  {"processes":[]}  )", 0},
      {R"({"processes":[["com.google.chrome","Chrome","browser",true]]})", 1},
      {R"({"processes":[{"app":"x","name":"X"}]})", 1},
      {R"({"type":"error","code":"internal","message":"event encoding failed"})", 0},
      {R"({"processes":[{"app":"x"}]})", -1},
      {R"({"processes":[{"app":"x","name":"X","input":"yes"}]})", -1},
      {R"({"processes":[{"app":"x","app":"y","name":"X"}]})", -1},
      {R"({"processes":{}})", -1},
      {R"({"processes":[]} {})", -1},
      {R"([])", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto list = read_process_list(c.text);
    EXPECT_EQ(list ? static_cast<int>(list->size()) : -1, c.processes);
  }
  const auto chrome =
      read_process_list(R"({"processes":[["com.google.chrome","Chrome","browser",true]]})");
  EXPECT_TRUE((*chrome)[0].browser);
  EXPECT_TRUE((*chrome)[0].input);
  EXPECT_FALSE((*chrome)[0].output);
}

TEST(MeetingSnapshotReading, BufferGrowsAsAsked) {
  const std::string big = R"({"processes":[],"pad":")" + std::string(20000, 'x') + R"("})";
  std::vector<std::int32_t> capacities;
  const auto list = take_process_snapshot([&](char* buffer, std::int32_t capacity) {
    capacities.push_back(capacity);
    const auto n = static_cast<std::int32_t>(big.size());
    if (n >= capacity) return ~n;
    std::copy(big.begin(), big.end(), buffer);
    return n;
  });
  ASSERT_TRUE(list);
  EXPECT_EQ(capacities,
            (std::vector<std::int32_t>{8192, static_cast<std::int32_t>(big.size()) + 1025}));
  int calls = 0;
  EXPECT_FALSE(take_process_snapshot([&](char*, std::int32_t capacity) {
    ++calls;
    return ~capacity;  // never enough
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(take_process_snapshot([](char*, std::int32_t) { return 0; }));
}

TEST(DetectorClockTest, SuspendIsMeasuredFromBootTime) {
  struct Case {
    const char* what;
    std::chrono::milliseconds run;
    std::chrono::milliseconds suspended;
    bool slept;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"no suspend", 5s, 0ms, false, 0},
      {"exactly the threshold", 1s, 10s, false, 0},
      {"just over", 1s, 10001ms, true, 10001},
      {"twenty minutes", 1s, 20min, true, 1'200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetectorClock clock = DetectorClock::starting_at(100s, 500s);
    const auto reading = measure_sleep_gap(clock, 100s + c.run, 500s + c.run + c.suspended);
    EXPECT_EQ(reading.slept, c.slept);
    EXPECT_EQ(clock.offset_ms, c.offset);
    EXPECT_EQ(reading.now, c.offset + static_cast<std::uint64_t>(c.run.count()));
  }
}

}  // namespace
}  // namespace tev_desktop_lib::meeting_detector
