#include "meeting_detector/meeting_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tev_desktop_lib::meeting_detector {
namespace {

TEST(MeetingSettings, MinutesAreRoundedAndClamped) {
  struct Case {
    std::string member;
    std::uint32_t grace;
    std::uint32_t silence;
  };
  const Case cases[] = {
      {R"("endGraceMinutes": 0)", 1, 5},       {R"("endGraceMinutes": 45)", 30, 5},
      {R"("endGraceMinutes": 2.5)", 3, 5},     {R"("endGraceMinutes": 1.4)", 1, 5},
      {R"("endGraceMinutes": "7")", 2, 5},     {R"("endGraceMinutes": 1e300)", 30, 5},
      {R"("silenceStopMinutes": -3)", 2, 0},   {R"("silenceStopMinutes": 61)", 2, 60},
      {R"("silenceStopMinutes": 0)", 2, 0},    {R"("silenceStopMinutes": -0.5)", 2, 0},
      {R"("silenceStopMinutes": null)", 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const MeetingSettings settings = parse_meeting_settings("{" + c.member + "}");
    EXPECT_EQ(settings.endGraceMinutes, c.grace);
    EXPECT_EQ(settings.silenceStopMinutes, c.silence);
  }
}

TEST(MeetingSettings, ModeIsOneOfThreeLowerCaseWords) {
  struct Case {
    std::string json;
    DetectionMode mode;
  };
  const Case cases[] = {
      {R"({"mode": "off"})", DetectionMode::Off},  {R"({"mode": "auto"})", DetectionMode::Auto},
      {R"({"mode": "Auto"})", DetectionMode::Ask}, {R"({"mode": "OFF"})", DetectionMode::Ask},
      {R"({"mode": 2})", DetectionMode::Ask},      {R"(["mode", "off"])", DetectionMode::Ask},
      {R"(not json)", DetectionMode::Ask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_meeting_settings(c.json).mode, c.mode);
  }
}

TEST(MeetingSettings, OverrideKeysAreNormalisedAndBounded) {
  // Differing only in case and blanks: one entry, holding the mode of the later key in byte order
  // (" US.Zoom.xos " sorts before "us.zoom.xos").
  MeetingSettings settings = parse_meeting_settings(
      R"({"appOverrides": {"us.zoom.xos": "off", " US.Zoom.xos ": "auto",
          "a/b": "off", "caf\u00e9": "off", "bad.value": "sometimes", "": "off"}})");
  EXPECT_EQ(settings.appOverrides,
            (std::map<std::string, DetectionMode>{{"us.zoom.xos", DetectionMode::Off}}));

  std::string many = R"({"appOverrides": {)";
  for (int i = 0; i < 70; ++i) {
    many += (i ? "," : "") + std::string("\"app") + (i < 10 ? "0" : "") + std::to_string(i) +
            R"(": "auto")";
  }
  many += "}}";
  settings = parse_meeting_settings(many);
  ASSERT_EQ(settings.appOverrides.size(), 64u);
  EXPECT_EQ(settings.appOverrides.begin()->first, "app00");
  EXPECT_EQ(settings.appOverrides.rbegin()->first, "app63");

  EXPECT_FALSE(normalize_app_id(std::string(129, 'a')));
  EXPECT_EQ(normalize_app_id("\xE2\x80\x83 " + std::string(128, 'A') + "\t"),
            std::string(128, 'a'));
  EXPECT_FALSE(normalize_app_id("  "));
}

TEST(MeetingSettings, FileIsReadOnlyUpToTheLimit) {
  char folder[] = "/tmp/tev-settings-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path path = std::filesystem::path(folder) / kMeetingSettingsFileName;
  const std::string body = R"({"mode": "off"})";
  const auto write_padded = [&](std::size_t size) {
    std::ofstream out(path, std::ios::trunc);
    out << body << std::string(size - body.size(), ' ');
  };

  write_padded(kMaxSettingsFileBytes);
  EXPECT_EQ(read_meeting_settings_file(path).mode, DetectionMode::Off);
  write_padded(kMaxSettingsFileBytes + 1);
  EXPECT_EQ(read_meeting_settings_file(path).mode, DetectionMode::Ask);
  std::filesystem::remove(path);
  EXPECT_EQ(read_meeting_settings_file(path), MeetingSettings{});
  // A FIFO in its place gives the defaults instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_meeting_settings_file(path), MeetingSettings{});
  std::filesystem::remove_all(folder);
}

TEST(MeetingSettings, WrittenForms) {
  MeetingSettings settings;
  EXPECT_EQ(meeting_settings_pretty(settings),
            "{\n  \"mode\": \"ask\",\n  \"endGraceMinutes\": 2,\n  \"silenceStopMinutes\": 5,\n"
            "  \"appOverrides\": {},\n  \"firstRunNoticeShown\": false\n}");
  settings.mode = DetectionMode::Auto;
  settings.appOverrides["us.zoom.xos"] = DetectionMode::Off;
  settings.firstRunNoticeShown = true;
  EXPECT_EQ(meeting_settings_json(settings),
            R"({"mode":"auto","endGraceMinutes":2,"silenceStopMinutes":5,)"
            R"("appOverrides":{"us.zoom.xos":"off"},"firstRunNoticeShown":true})");
  EXPECT_EQ(parse_meeting_settings(meeting_settings_pretty(settings)), settings);
}

}  // namespace
}  // namespace tev_desktop_lib::meeting_detector

#include "lib/setup.h"

namespace tev_desktop_lib::lib {
namespace {

TEST(MeetingSettingsLoading, TheSetupStepFillsTheState) {
  char folder[] = "/tmp/tev-setup-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::ofstream(std::filesystem::path(folder) / "meeting-detection.json")
      << R"({"mode": "auto", "silenceStopMinutes": 0})";
  MeetingState state;
  load_meeting_settings(state, std::filesystem::path(folder));
  state.with([&](MeetingFields& fields) {
    EXPECT_EQ(fields.settings.mode, meeting_detector::DetectionMode::Auto);
    EXPECT_EQ(fields.settings.silenceStopMinutes, 0u);
    EXPECT_EQ(fields.settings_path, std::filesystem::path(folder) / "meeting-detection.json");
  });

  MeetingState without_folder;
  load_meeting_settings(without_folder, std::nullopt);
  without_folder.with([&](MeetingFields& fields) {
    EXPECT_EQ(fields.settings, meeting_detector::MeetingSettings{});
    EXPECT_FALSE(fields.settings_path);
  });
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tev_desktop_lib::lib
