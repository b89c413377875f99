#include "platform/audio/fake_audio_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tev::audio {
namespace {

class CountingSink : public CaptureSink {
 public:
  void onCapture(const CaptureBlock& block) noexcept override {
    if (frames > 0) {
      expectedNext = last + static_cast<uint64_t>(1e9 * static_cast<double>(lastFrames) / rate);
      contiguous = contiguous && block.hostNanos == expectedNext;
    }
    last = block.hostNanos;
    lastFrames = block.frames;
    frames += block.frames;
    channels = block.channels;
    for (int64_t i = 0; i < block.frames * block.channels; ++i) {
      peak = std::max(peak, std::fabs(block.samples[i]));
    }
  }
  double rate = 48000;
  int64_t frames = 0;
  int64_t lastFrames = 0;
  uint64_t last = 0;
  uint64_t expectedNext = 0;
  uint32_t channels = 0;
  bool contiguous = true;
  float peak = 0;
};

TEST(FakeAudioSystem, PumpsSampleCountedAudioToRunningStreams) {
  FakeAudioSystem system(FakeSettings::standard());
  auto mic = system.openInput("mic");
  auto monitor = system.openMonitor("speaker");
  ASSERT_TRUE(mic && monitor);
  CountingSink micSink, monitorSink;
  monitorSink.rate = 44100;
  ASSERT_TRUE((*mic)->start(micSink, nullptr));
  ASSERT_TRUE((*monitor)->start(monitorSink, nullptr));
  system.pump(1.0);
  EXPECT_EQ(micSink.frames, 48000);
  EXPECT_EQ(monitorSink.frames, 44100);
  EXPECT_EQ(monitorSink.channels, 2u);
  EXPECT_TRUE(micSink.contiguous);
  EXPECT_NEAR(micSink.peak, 0.25, 0.001);
  EXPECT_EQ(monitorSink.peak, 0.0f);
  (*mic)->stop();
  system.pump(0.5);
  EXPECT_EQ(micSink.frames, 48000) << "a stopped stream receives nothing";
  EXPECT_EQ(monitorSink.frames, 66150);
}

TEST(FakeAudioSystem, ScriptsFailuresChangesAndPermission) {
  FakeSettings settings = FakeSettings::standard();
  settings.permission = MicPermission::NotDetermined;
  settings.permissionAfterRequest = MicPermission::Denied;
  FakeAudioSystem system(settings);
  EXPECT_EQ(system.micPermission(), MicPermission::NotDetermined);
  EXPECT_EQ(system.requestMicPermission(), MicPermission::Denied);
  EXPECT_EQ(system.micPermission(), MicPermission::Denied);

  system.failInputStarts(2);
  CountingSink sink;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto stream = system.openInput("mic");
    ASSERT_TRUE(stream);
    EXPECT_FALSE((*stream)->start(sink, nullptr));
  }
  auto stream = system.openInput("mic");
  int changes = 0;
  ASSERT_TRUE((*stream)->start(sink, [&] { ++changes; }));
  EXPECT_EQ(system.inputStartAttempts(), 3);

  std::vector<DeviceEvent> events;
  const auto listener =
      system.addListener(DeviceEventKind::DefaultInputChanged, std::nullopt,
                         [&](const DeviceEvent& event) { events.push_back(event); });
  ASSERT_TRUE(listener);
  system.setDefaultInput("mic");  // unchanged: no event
  system.removeDevice("mic");
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(system.defaultInputDevice());
  system.setDefaultInput(std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  system.removeListener(*listener);
  system.setDefaultInput("other");
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(system.listenerCount(), 0);
}

}  // namespace
}  // namespace tev::audio
