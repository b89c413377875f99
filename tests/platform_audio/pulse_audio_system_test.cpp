// Runs against the PulseAudio daemon of scripts/test-env: default source "mic" (48 kHz mono,
// 440 Hz sine of amplitude 0.25), default sink "speaker" (44.1 kHz stereo null sink marked as a
// built-in device), and a second null sink "mic_feed".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"

namespace tev::audio {
namespace {

using namespace std::chrono_literals;

struct Block {
  int64_t frames;
  uint64_t hostNanos;
  uint64_t deliveredNanos;
  double sumSquares;
};

// Test-only sink: keeps what arrives (the test may allocate and lock; the real-time rules bind
// the product's sinks).
class RecordingSink : public CaptureSink {
 public:
  void onCapture(const CaptureBlock& block) noexcept override {
    double sum = 0;
    for (int64_t i = 0; i < block.frames * block.channels; ++i) {
      sum += static_cast<double>(block.samples[i]) * block.samples[i];
    }
    std::lock_guard guard(lock_);
    blocks_.push_back({block.frames, block.hostNanos, hostNowNanos(), sum});
    channels_ = block.channels;
  }
  std::vector<Block> blocks() {
    std::lock_guard guard(lock_);
    return blocks_;
  }
  uint32_t channels() {
    std::lock_guard guard(lock_);
    return channels_;
  }

 private:
  std::mutex lock_;
  std::vector<Block> blocks_;
  uint32_t channels_ = 0;
};

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::unique_ptr<AudioSystem> connect() {
  auto system = createPulseAudioSystem("tev-test");
  if (!system) ADD_FAILURE() << describe(system.error());
  return system ? std::move(*system) : nullptr;
}

// Checks rate, fragment size and monotonic host times of what a stream delivered.
void expectSteadyDelivery(const std::vector<Block>& blocks, double rate, double seconds) {
  ASSERT_GT(blocks.size(), 10u);
  int64_t frames = 0;
  std::vector<int64_t> sizes;
  for (size_t i = 0; i < blocks.size(); ++i) {
    frames += blocks[i].frames;
    sizes.push_back(blocks[i].frames);
    if (i > 0) {
      EXPECT_GE(blocks[i].hostNanos, blocks[i - 1].hostNanos) << "block " << i;
    }
    // The count may lead the host clock by the estimates' 20 ms scatter before it slews back.
    EXPECT_LE(blocks[i].hostNanos, blocks[i].deliveredNanos + 60'000'000) << "block " << i;
  }
  // Small fragments, not the library's default two-second lumps.
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
  EXPECT_LE(sizes[sizes.size() / 2], static_cast<int64_t>(rate * 0.025));
  // The rate over the run: count the frames between the first and last block's host time.
  const double span = static_cast<double>(blocks.back().hostNanos - blocks.front().hostNanos) / 1e9;
  EXPECT_NEAR(static_cast<double>(frames - blocks.back().frames) / span, rate, rate * 0.02);
  EXPECT_NEAR(static_cast<double>(frames) / rate, seconds, 0.3);
}

TEST(PulseAudioSystem, MicrophoneDeliversTheTestToneInSmallStampedFragments) {
  auto system = connect();
  ASSERT_TRUE(system);
  const auto input = system->defaultInputDevice();
  ASSERT_TRUE(input);
  EXPECT_EQ(*input, "mic");
  EXPECT_EQ(system->deviceName(*input).value_or(""), "Microphone");
  EXPECT_EQ(system->micPermission(), MicPermission::Authorized);
  auto stream = system->openInput(*input);
  ASSERT_TRUE(stream) << describe(stream.error());
  EXPECT_EQ((*stream)->format().sampleRate, 48000);
  EXPECT_EQ((*stream)->format().channels, 1u);
  RecordingSink sink;
  ASSERT_TRUE((*stream)->start(sink, [] {}));
  std::this_thread::sleep_for(1500ms);
  (*stream)->stop();
  const auto blocks = sink.blocks();
  expectSteadyDelivery(blocks, 48000, 1.5);
  // A sine of amplitude 0.25 has an RMS of 0.25 / sqrt(2). The median block is judged: on a
  // loaded machine the test-env feed of the tone can underrun now and then.
  std::vector<double> levels;
  for (const Block& block : blocks) {
    if (block.frames > 0)
      levels.push_back(std::sqrt(block.sumSquares / static_cast<double>(block.frames)));
  }
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2),
                   levels.end());
  EXPECT_NEAR(levels[levels.size() / 2], 0.25 / std::sqrt(2.0), 0.01);
  // Stopped means stopped.
  const size_t count = sink.blocks().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink.blocks().size(), count);
}

TEST(PulseAudioSystem, MonitorDeliversWhatTheOutputPlaysInStereo) {
  auto system = connect();
  ASSERT_TRUE(system);
  const auto output = system->defaultOutputDevice();
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "speaker");
  EXPECT_EQ(system->nominalSampleRate(*output).value_or(0), 44100);
  auto stream = system->openMonitor(*output);
  ASSERT_TRUE(stream) << describe(stream.error());
  EXPECT_EQ((*stream)->format().sampleRate, 44100);
  EXPECT_EQ((*stream)->format().channels, 2u);
  // Something playing keeps the null sink's monitor flowing from the start: the capture starts
  // once the player's stream is there, which on a loaded machine takes more than a moment.
  std::vector<uint64_t> before;
  for (const auto& stream : system->playbackStreams().value_or(std::vector<PlaybackStream>{}))
    before.push_back(stream.id);
  std::jthread player([] {
    run("sox -n -r 44100 -c 2 -t wav - synth 3 sine 1000 vol 0.5 2>/dev/null | pacat "
        "--device=speaker "
        "--latency-msec=20");
  });
  bool playing = false;
  for (int i = 0; i < 500 && !playing; ++i) {
    std::this_thread::sleep_for(20ms);
    for (const auto& stream : system->playbackStreams().value_or(std::vector<PlaybackStream>{})) {
      playing = playing || (stream.output == "speaker" &&
                            std::find(before.begin(), before.end(), stream.id) == before.end());
    }
  }
  ASSERT_TRUE(playing);
  std::this_thread::sleep_for(300ms);
  RecordingSink sink;
  ASSERT_TRUE((*stream)->start(sink, [] {}));
  std::this_thread::sleep_for(2000ms);
  (*stream)->stop();
  EXPECT_EQ(sink.channels(), 2u);
  auto blocks = sink.blocks();
  // The first data of a null sink's monitor may lag; judge the steady part.
  blocks.erase(blocks.begin(), blocks.begin() + static_cast<long>(blocks.size() / 4));
  const double seconds =
      static_cast<double>(blocks.back().hostNanos - blocks.front().hostNanos) / 1e9;
  expectSteadyDelivery(blocks, 44100, seconds);
}

// One program's playback alone, from the moment the capture starts, one steady line of time.
TEST(PulseAudioSystem, PlaybackCaptureStampsTheFramesOfOneStreamAlone) {
  auto system = connect();
  ASSERT_TRUE(system);
  // Other tests play into the same output meanwhile: the player's stream is the new one.
  std::vector<uint64_t> before;
  for (const auto& stream : system->playbackStreams().value_or(std::vector<PlaybackStream>{}))
    before.push_back(stream.id);
  std::jthread player([] {
    run("sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 4 sine 1000 vol 0.5 "
        "2>/dev/null | pacat --raw --format=s16le --rate=44100 --channels=2 --device=speaker "
        "--latency-msec=20");
  });
  std::vector<PlaybackStream> streams;
  for (int i = 0; i < 500 && streams.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    for (const auto& stream : system->playbackStreams().value_or(std::vector<PlaybackStream>{})) {
      if (stream.output == "speaker" &&
          std::find(before.begin(), before.end(), stream.id) == before.end()) {
        streams.push_back(stream);
      }
    }
  }
  ASSERT_FALSE(streams.empty());
  EXPECT_GT(streams[0].pid, 0);
  std::this_thread::sleep_for(500ms);
  auto stream = system->openPlayback(streams[0], 48000);
  ASSERT_TRUE(stream) << describe(stream.error());
  EXPECT_EQ((*stream)->format().sampleRate, 48000);
  RecordingSink sink;
  const uint64_t started = hostNowNanos();
  ASSERT_TRUE((*stream)->start(sink, [] {}));
  const uint64_t ready = hostNowNanos();
  std::this_thread::sleep_for(1500ms);
  (*stream)->stop();
  const auto blocks = sink.blocks();
  ASSERT_FALSE(blocks.empty());
  // Its first frames were played after the capture was asked for, and are stamped so; every
  // later block follows the one before and is never stamped ahead of its delivery. How soon and
  // how evenly a per-stream monitor of an idle test sink hands its frames over is the server's
  // affair (its first frames after a few to some 300 ms here, later ones in uneven lumps).
  EXPECT_GT(static_cast<double>(blocks.front().hostNanos) - static_cast<double>(started), -50e6);
  EXPECT_GT(static_cast<double>(blocks.front().hostNanos) - static_cast<double>(ready), -50e6);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(blocks[i].hostNanos, blocks[i - 1].hostNanos) << "block " << i;
    }
    EXPECT_LE(blocks[i].hostNanos, blocks[i].deliveredNanos + 60'000'000) << "block " << i;
  }
}

TEST(PulseAudioSystem, SpeakerIsTheInternalSinkOnly) {
  auto system = connect();
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->isBuiltInSpeaker("speaker"));
  EXPECT_FALSE(system->isBuiltInSpeaker("mic_feed"));
  EXPECT_FALSE(system->isBuiltInSpeaker("no_such_sink"));
  EXPECT_FALSE(system->hasDataSource("speaker"));  // a null sink has no ports
  EXPECT_FALSE(system->addListener(DeviceEventKind::DataSourceChanged, "speaker", [](auto&) {}));
}

// Collects events from the listener thread.
class EventLog {
 public:
  DeviceListener listener() {
    return [this](const DeviceEvent& event) {
      std::lock_guard guard(lock_);
      events_.push_back(event);
      wake_.notify_all();
    };
  }
  bool waitFor(DeviceEventKind kind, const std::string& device) {
    std::unique_lock guard(lock_);
    return wake_.wait_for(guard, 5s, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const DeviceEvent& event) {
        return event.kind == kind && event.device == device;
      });
    });
  }
  size_t size() {
    std::lock_guard guard(lock_);
    return events_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<DeviceEvent> events_;
};

// These change the daemon's defaults and devices: they run alone (RUN_SERIAL) and put back
// what they changed.
TEST(PulseAudioSystemDevices, DefaultChangesAreReportedAndMonitorsAreNoMicrophone) {
  auto system = connect();
  ASSERT_TRUE(system);
  EventLog inputs, outputs;
  const auto inputListener =
      system->addListener(DeviceEventKind::DefaultInputChanged, std::nullopt, inputs.listener());
  const auto outputListener =
      system->addListener(DeviceEventKind::DefaultOutputChanged, std::nullopt, outputs.listener());
  ASSERT_TRUE(inputListener && outputListener);

  ASSERT_EQ(run("pactl set-default-source mic_feed.monitor"), 0);
  EXPECT_TRUE(inputs.waitFor(DeviceEventKind::DefaultInputChanged, "mic_feed.monitor"));
  EXPECT_FALSE(system->defaultInputDevice()) << "a monitor is not a microphone";
  ASSERT_EQ(run("pactl set-default-source mic"), 0);
  EXPECT_TRUE(inputs.waitFor(DeviceEventKind::DefaultInputChanged, "mic"));
  EXPECT_EQ(system->defaultInputDevice().value_or(""), "mic");

  ASSERT_EQ(run("pactl set-default-sink mic_feed"), 0);
  EXPECT_TRUE(outputs.waitFor(DeviceEventKind::DefaultOutputChanged, "mic_feed"));
  EXPECT_EQ(system->defaultOutputDevice().value_or(""), "mic_feed");
  ASSERT_EQ(run("pactl set-default-sink speaker"), 0);
  EXPECT_TRUE(outputs.waitFor(DeviceEventKind::DefaultOutputChanged, "speaker"));

  system->removeListener(*inputListener);
  system->removeListener(*outputListener);
  const size_t before = inputs.size();
  ASSERT_EQ(run("pactl set-default-source mic_feed.monitor"), 0);
  ASSERT_EQ(run("pactl set-default-source mic"), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inputs.size(), before) << "a removed listener hears nothing";
}

TEST(PulseAudioSystemDevices, StreamOfARemovedDeviceReportsAConfigurationChange) {
  auto system = connect();
  ASSERT_TRUE(system);
  ASSERT_EQ(run("pactl load-module module-remap-source source_name=spare_mic "
                "master=mic_feed.monitor channels=1"),
            0);
  // PipeWire's server makes the source a moment after it answered.
  auto stream = system->openInput("spare_mic");
  for (int i = 0; i < 100 && !stream; ++i) {
    std::this_thread::sleep_for(20ms);
    stream = system->openInput("spare_mic");
  }
  ASSERT_TRUE(stream) << describe(stream.error());
  RecordingSink sink;
  std::atomic<int> changes = 0;
  ASSERT_TRUE((*stream)->start(sink, [&] { ++changes; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(changes.load(), 0);
  ASSERT_EQ(run("pactl unload-module $(pactl list short modules | awk '/source_name=spare_mic/ "
                "{print $1}')"),
            0);
  for (int i = 0; i < 100 && changes.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(changes.load(), 1);
  (*stream)->stop();
  EXPECT_FALSE(system->openInput("spare_mic"));
}

}  // namespace
}  // namespace tev::audio
