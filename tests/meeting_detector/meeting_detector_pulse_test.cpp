// The detector task on the test sound server: a copy of pacat named like a meeting application
// records from the microphone and becomes a call.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "meeting_detector/meeting_detector.h"
#include "meeting_fakes.h"
#include "tests/meeting/renamed_recorder.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeMeetingHost;
using Json = nlohmann::json;

class MeetingDetectorPulse : public ::testing::Test {
 protected:
  void start(DetectionMode mode) {
    auto fake = std::make_unique<FakeMeetingHost>();
    fake->real_snapshot = true;
    host = fake.get();
    state->with([&](lib::MeetingFields& fields) {
      fields.settings.mode = mode;
      fields.settings_path = temp.path() / "meeting-detection.json";
    });
    detector = std::make_shared<MeetingDetector>(state, std::move(fake),
                                                 std::make_unique<SystemMeetingClock>(), runtime);
    runtime.spawn(detector->run());
  }
  ~MeetingDetectorPulse() override { runtime.shutdown(); }

  // The first payload of `event` matching `wanted`, waiting up to 40 s (a busy machine).
  std::optional<Json> wait_for(const std::string& event,
                               const std::function<bool(const Json&)>& wanted = nullptr) {
    for (int i = 0; i < 400; ++i) {
      for (const auto& text : host->payloads(event)) {
        const Json payload = Json::parse(text);
        if (!wanted || wanted(payload)) return payload;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::string file_text() {
    std::ifstream in(temp.path() / "meeting-detection.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // First, so that it goes last: the detector's wait on the state's wake-up belongs to it.
  tev::runtime::Runtime runtime{2, 2};
  tev::test::TempDir temp;
  std::shared_ptr<lib::MeetingState> state = std::make_shared<lib::MeetingState>();
  FakeMeetingHost* host = nullptr;
  std::shared_ptr<MeetingDetector> detector;
};

TEST_F(MeetingDetectorPulse, AskModePromptsAndNeverIsSaved) {
  start(DetectionMode::Ask);
  tev::test::RenamedRecorder zoom(temp.path(), "zoom", {"--record", "-d", "mic", "--raw"});
  const auto candidate = wait_for("meeting://status", [](const Json& s) {
    return s["phase"] == "candidate" && !s["app"].is_null();
  });
  ASSERT_TRUE(candidate);
  EXPECT_EQ((*candidate)["app"]["id"], "us.zoom.xos");
  const auto detected = wait_for("meeting://detected");
  ASSERT_TRUE(detected);
  EXPECT_EQ((*detected)["mode"], "ask");
  const auto prompt = wait_for("meeting://prompt");
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["meetingId"], (*detected)["meetingId"]);
  EXPECT_EQ((*prompt)["appName"], "Zoom");

  const auto answer = runtime.block_on(detector->respond((*prompt)["meetingId"], "never"));
  ASSERT_TRUE(answer);
  EXPECT_NE(file_text().find(R"("us.zoom.xos": "off")"), std::string::npos) << file_text();
}

TEST_F(MeetingDetectorPulse, AutoModeRecordsUntilTheCallEnds) {
  start(DetectionMode::Auto);
  tev::test::RenamedRecorder zoom(temp.path(), "zoom", {"--record", "-d", "mic", "--raw"});
  const auto started = wait_for("meeting://started");
  ASSERT_TRUE(started);
  EXPECT_TRUE((*started)["auto"].get<bool>());
  const std::string session = (*started)["sessionId"];
  ASSERT_TRUE(wait_for("meeting://status", [](const Json& s) { return s["recording"] == true; }));

  zoom.stop();
  const auto ended = wait_for("meeting://ended");
  ASSERT_TRUE(ended);
  EXPECT_TRUE((*ended)["stopped"].get<bool>());
  std::lock_guard lock(host->mutex);
  EXPECT_EQ(host->stops, std::vector<std::string>{session});
}

}  // namespace
}  // namespace tev_desktop_lib::meeting_detector
