#pragma once

// A deterministic sound system for tests and for running without a sound server: scripted
// devices and signals, sample-counted host times, injectable device changes, format changes and
// failures, and any microphone permission.
//
// Delivery is either manual (pump() hands audio to the running streams on the calling thread,
// as fast as asked) or real time (a thread of the fake paces 10 ms blocks by the host clock).
// Control calls deliver their DeviceEvents and configuration changes synchronously on the
// calling thread; callers must not hold locks a listener takes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/listener_registry.h"

namespace tev::audio {

struct FakeSignal {
  enum class Kind { Sine, Zeros, Wav };
  Kind kind = Kind::Sine;
  double frequency = 440;
  double amplitude = 0.25;
  std::string wavPath;  // Kind::Wav: 16-bit PCM or 32-bit float, looped
};

struct FakeDevice {
  DeviceId id;
  std::string name;  // empty: the device has no name
  double rate = 48000;
  uint32_t channels = 1;
  FakeSignal signal;
  bool builtInSpeaker = false;  // outputs
  bool hasDataSource = false;   // outputs: ports to choose from
};

enum class FakeDelivery { Manual, RealTime };

// Calls of the fake that can be made to throw.
enum class FakeCall { OpenInput, OpenMonitor, IsBuiltInSpeaker, RemoveListener, PlaybackStreams };

struct FakeSettings {
  std::vector<FakeDevice> inputs;
  std::vector<FakeDevice> outputs;
  std::optional<DeviceId> defaultInput;
  std::optional<DeviceId> defaultOutput;
  MicPermission permission = MicPermission::Authorized;
  // What a request turns an undetermined permission into.
  MicPermission permissionAfterRequest = MicPermission::Authorized;
  FakeDelivery delivery = FakeDelivery::Manual;
  double blockSeconds = 0.01;

  // One 48 kHz mono microphone "mic" with a 440 Hz sine of amplitude 0.25, and one 44.1 kHz
  // stereo output "speaker" that plays silence and is not a built-in speaker.
  static FakeSettings standard();
  // From TEV_FAKE_MIC ("sine[:hz[:amplitude]]", "zeros", "wav:PATH", "none"), TEV_FAKE_MIC_RATE,
  // TEV_FAKE_MIC_CHANNELS, TEV_FAKE_SYSTEM (same forms), TEV_FAKE_SYSTEM_RATE,
  // TEV_FAKE_SYSTEM_CHANNELS, TEV_FAKE_SPEAKER (1: the output is the built-in speaker),
  // TEV_FAKE_MIC_PERMISSION and TEV_FAKE_MIC_PERMISSION_AFTER_REQUEST (0, 1, 2); real-time
  // delivery.
  static FakeSettings fromEnvironment();
};

class FakeCaptureStream;

class FakeAudioSystem final : public AudioSystem {
 public:
  explicit FakeAudioSystem(FakeSettings settings);
  ~FakeAudioSystem() override;

  // AudioSystem
  std::optional<DeviceId> defaultInputDevice() override;
  std::optional<DeviceId> defaultOutputDevice() override;
  std::optional<std::string> deviceName(const DeviceId& device) override;
  std::optional<double> nominalSampleRate(const DeviceId& output) override;
  bool hasDataSource(const DeviceId& output) override;
  bool isBuiltInSpeaker(const DeviceId& output) override;
  MicPermission micPermission() override;
  MicPermission requestMicPermission() override;
  std::optional<ListenerId> addListener(DeviceEventKind kind, std::optional<DeviceId> device,
                                        DeviceListener callback) override;
  void removeListener(ListenerId id) override;
  tev::Result<std::unique_ptr<CaptureStream>, AudioError> openInput(const DeviceId& input) override;
  tev::Result<std::unique_ptr<CaptureStream>, AudioError> openMonitor(
      const DeviceId& output) override;
  // The fake's other program plays what each output's signal says, on the default output: one
  // playback stream per output device it has played on, following the default.
  std::optional<std::vector<PlaybackStream>> playbackStreams() override;
  tev::Result<std::unique_ptr<CaptureStream>, AudioError> openPlayback(const PlaybackStream& stream,
                                                                       double sampleRate) override;

  // Controls (any thread but a listener's).
  void setPermission(MicPermission permission);
  void addDevice(FakeDevice device, bool output);
  // Removes the device; its running streams report a configuration change.
  void removeDevice(const DeviceId& id);
  // Sets the default and notifies DefaultInputChanged / DefaultOutputChanged when it changed.
  void setDefaultInput(std::optional<DeviceId> id);
  void setDefaultOutput(std::optional<DeviceId> id);
  // Changes an input's format; its running streams report a configuration change.
  void setInputFormat(const DeviceId& id, double rate, uint32_t channels);
  // Changes an output's rate and notifies OutputRateChanged.
  void setOutputRate(const DeviceId& id, double rate);
  // Switches an output between its built-in speaker and another port; notifies DataSourceChanged.
  void setBuiltInSpeaker(const DeviceId& id, bool speaker);
  // Delivers an event as the server would, changed or not.
  void notify(const DeviceEvent& event);
  // The next `count` starts of input (or monitor) streams fail; a negative count fails all.
  void failInputStarts(int count);
  void failMonitorStarts(int count);
  // The next `count` listings of the playback streams get no answer from the server.
  void failPlaybackListings(int count);
  // The server cannot capture these playback streams: every opening of one fails, until changed.
  void refusePlaybackCaptures(std::set<uint64_t> ids);
  // The next `count` calls of `call` run `raise`, which throws: an allocation or a thread that
  // cannot be had deep inside the sound system.
  void throwOn(FakeCall call, int count, std::function<void()> raise);
  // Playback streams as given (any ids, outputs and process ids, this process's own included)
  // instead of the fake's player, until set back to absent; notifies PlaybackStreamsChanged.
  void setPlaybackStreams(std::optional<std::vector<PlaybackStream>> streams);
  // Reports a configuration change on every running input stream.
  void triggerInputConfigurationChange();
  // ...and on every running monitor or playback stream, whose device stays as it was.
  void triggerMonitorConfigurationChange();
  // The connection to the server breaks: every running stream reports a configuration change,
  // then SoundServerLost is notified.
  void loseServer();
  // The connection is made again: SoundServerBack is notified.
  void restoreServer();
  // Manual delivery: hands `seconds` of audio to every running stream, block by block.
  void pump(double seconds);

  [[nodiscard]] int runningInputStreams();
  [[nodiscard]] int runningMonitorStreams();
  [[nodiscard]] int inputStartAttempts();
  [[nodiscard]] int monitorStartAttempts();
  [[nodiscard]] int listenerCount();
  [[nodiscard]] int playbackListings();  // calls of playbackStreams() so far

 private:
  friend class FakeCaptureStream;
  struct Device {
    FakeDevice facts;
    bool output = false;
  };

  void streamStarted(FakeCaptureStream* stream);
  void streamStopped(FakeCaptureStream* stream);
  bool consumeFailure(bool monitor);
  // Calls the configuration callbacks of the running input or monitor streams (both: none).
  void reportOnRunning(std::optional<bool> monitor);
  void raiseScripted(FakeCall call);
  void realTimeLoop(std::stop_token stop);
  std::vector<FakeCaptureStream*> runningStreams(std::optional<bool> monitor,
                                                 const std::optional<DeviceId>& device);

  std::recursive_mutex lock_;  // devices, defaults, the stream list; re-entrant for listeners
  std::mutex deliveryLock_;    // one delivery pass at a time; stop() waits for it
  FakeSettings settings_;
  std::map<DeviceId, Device> devices_;
  std::map<DeviceId, uint64_t> playbackIds_;
  std::optional<std::vector<PlaybackStream>> scriptedPlayback_;
  int playbackListings_ = 0;
  std::vector<FakeCaptureStream*> streams_;
  int inputFailures_ = 0;
  int monitorFailures_ = 0;
  int listingFailures_ = 0;
  std::set<uint64_t> refusedPlayback_;
  int inputStartAttempts_ = 0;
  int monitorStartAttempts_ = 0;
  int listenerCount_ = 0;
  std::map<FakeCall, std::pair<int, std::function<void()>>> throws_;
  ListenerRegistry listeners_;
  std::jthread realTime_;
};

}  // namespace tev::audio
