// Live transcription on the machine's own speech models: a model folder that changes while the
// program runs, and a model that is there but cannot be loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/segment_manifest.h"
#include "audio/core/timeline.h"
#include "audio/live/live_transcription.h"
#include "tests/audio/temp_dir.h"

namespace TevAudio {
namespace {

const std::filesystem::path kInstalledModel = std::filesystem::path(kSystemModelRoot) / "en-us";

class LiveModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kInstalledModel / "en-us" / "mdef"))
        << "install pocketsphinx-en-us";
    std::filesystem::create_directories(root());
    auto manifest = ManifestWriter::open(temp_.path());
    ASSERT_TRUE(manifest);
    manifest_ = *manifest;
    timeline_->replace(500.0);
    live_ = LiveTranscription::create(makeSystemLiveEngines(root()), &events_);
  }
  void TearDown() override {
    live_->recordingStopped();
    live_->flushControl();
  }

  std::filesystem::path root() const { return temp_.path() / "models"; }

  // One recording's start and stop as the recorder reports them to live transcription.
  void record() {
    const auto dir = temp_.path() / std::to_string(++recordings_);
    std::filesystem::create_directories(dir);
    auto writer =
        TrackRecorder::create({TrackKind::mic, dir, manifest_, timeline_, &events_, nullptr, 30.0,
                               SilenceDetection::off, nullptr, DrainTimer::off});
    ASSERT_TRUE(writer);
    live_->attachRecorders({*writer});
    live_->flushControl();
    states_.push_back(live_->state());
    live_->recordingStopped();
    live_->flushControl();
    (*writer)->close();
  }

  std::vector<nlohmann::json> liveEvents() {
    std::vector<char> buffer(8192);
    std::lock_guard guard(events_.lockRef());
    std::vector<nlohmann::json> out;
    while (events_.popInto(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
      auto json = nlohmann::json::parse(buffer.data());
      if (json.value("type", "") == "live") out.push_back(json);
    }
    return out;
  }

  TempDir temp_;
  std::shared_ptr<ManifestWriter> manifest_;
  std::shared_ptr<SharedTimeline> timeline_ = std::make_shared<SharedTimeline>();
  EventQueue events_;
  std::shared_ptr<LiveTranscription> live_;
  std::vector<LiveState> states_;
  int recordings_ = 0;
};

TEST_F(LiveModelTest, AModelInstalledWhileRunningServesTheNextRecording) {
  ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
  record();
  std::filesystem::create_directory_symlink(kInstalledModel, root() / "en-us");
  record();

  ASSERT_EQ(states_.size(), 2u);
  EXPECT_EQ(states_[0], LiveState::unavailable);
  EXPECT_EQ(states_[1], LiveState::listening);
  std::vector<std::string> codes;
  for (const auto& event : liveEvents()) codes.push_back(event.value("code", ""));
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], "unavailable");
  EXPECT_EQ(codes[1], "started");
}

TEST_F(LiveModelTest, AModelThatCannotBeLoadedLeavesLiveTranscriptionUnavailable) {
  for (const char* engine : {"analyzer", "recognizer"}) {
    SCOPED_TRACE(engine);
    ASSERT_EQ(::setenv("TEV_LIVE_ENGINE", engine, 1), 0);
    // Every file the catalog looks for is there, but the language model is damaged.
    std::filesystem::create_directories(root() / "en-us");
    std::error_code exists;
    std::filesystem::create_directory_symlink(kInstalledModel / "en-us", root() / "en-us" / "en-us",
                                              exists);
    std::filesystem::copy_file(kInstalledModel / "cmudict-en-us.dict",
                               root() / "en-us" / "cmudict-en-us.dict",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(root() / "en-us" / "en-us.lm.bin") << "not a language model\n";
    ASSERT_EQ(live_->setEnabled(true, "en_US"), 0);
    states_.clear();
    record();
    ASSERT_EQ(states_.size(), 1u);
    EXPECT_EQ(states_[0], LiveState::unavailable);
    const auto events = liveEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].value("code", ""), "error");
    EXPECT_NE(events[0].value("message", "").find("could not start"), std::string::npos)
        << events[0].dump();
    for (const auto& event : events) EXPECT_NE(event.value("code", ""), "started");
    ASSERT_EQ(live_->setEnabled(false, std::nullopt), 0);
    liveEvents();
  }
  ::unsetenv("TEV_LIVE_ENGINE");
}

}  // namespace
}  // namespace TevAudio
