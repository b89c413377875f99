#include "platform/audio/fake_audio_system.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>

namespace tev::audio {
namespace {

// Reads a RIFF/WAVE file of 16-bit PCM or 32-bit float samples; empty on anything else.
std::vector<float> readWav(const std::string& path, uint32_t& channels, double& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t value = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  auto u16 = [&](size_t at) {
    uint16_t value = 0;
    if (at + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 2);
    return value;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  uint16_t format = 0, bits = 0;
  std::vector<float> samples;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) break;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      format = u16(body);
      channels = u16(body + 2);
      rate = u32(body + 4);
      bits = u16(body + 14);
      if (format == 0xFFFE && size >= 26) format = u16(body + 24);  // extensible: sub-format
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (format == 1 && bits == 16) {
        for (size_t i = 0; i + 2 <= size; i += 2) {
          samples.push_back(static_cast<float>(static_cast<int16_t>(u16(body + i))) / 32768.0f);
        }
      } else if (format == 3 && bits == 32) {
        samples.resize(size / 4);
        std::memcpy(samples.data(), bytes.data() + body, samples.size() * 4);
      }
    }
    at = body + size + (size & 1);
  }
  if (channels == 0 || !(rate > 0)) return {};
  samples.resize(samples.size() - samples.size() % channels);
  return samples;
}

}  // namespace

class FakeCaptureStream final : public CaptureStream {
 public:
  FakeCaptureStream(FakeAudioSystem& system, DeviceId device, StreamFormat format,
                    FakeSignal signal, bool monitor)
      : system_(system),
        device_(std::move(device)),
        format_(format),
        signal_(std::move(signal)),
        monitor_(monitor) {
    if (signal_.kind == FakeSignal::Kind::Wav) {
      uint32_t channels = 0;
      double rate = 0;
      wav_ = readWav(signal_.wavPath, channels, rate);
      wavChannels_ = channels;
    }
  }
  ~FakeCaptureStream() override { stop(); }

  StreamFormat format() const override { return format_; }
  DeviceId device() const override { return device_; }

  tev::Result<void, AudioError> start(CaptureSink& sink,
                                      std::function<void()> onConfigurationChange) override {
    if (running_) return {};
    if (system_.consumeFailure(monitor_)) {
      return tev::fail(AudioError{AudioErrorCode::Server, "scripted start failure"});
    }
    if (!(format_.sampleRate >= 1) || format_.channels == 0) {
      return tev::fail(AudioError{AudioErrorCode::Unsupported, "unusable format"});
    }
    const auto blockFrames =
        std::max<int64_t>(1, std::llround(format_.sampleRate * system_.settings_.blockSeconds));
    block_.assign(static_cast<size_t>(blockFrames) * format_.channels, 0.0f);
    sink_ = &sink;
    onConfigurationChange_ = std::move(onConfigurationChange);
    anchor_ = hostNowNanos();
    framesDelivered_ = 0;
    running_ = true;
    system_.streamStarted(this);
    return {};
  }

  void stop() override {
    if (!running_) return;
    system_.streamStopped(this);  // waits for a delivery in progress
    running_ = false;
    sink_ = nullptr;
  }

  CaptureStats stats() const override { return {framesDelivered_, 0, 0, 0, 0, 0}; }

  // Delivery thread (the pumping one), under the system's delivery lock.
  void deliverBlock() {
    const auto frames = static_cast<int64_t>(block_.size() / format_.channels);
    for (int64_t frame = 0; frame < frames; ++frame) {
      float value = 0;
      for (uint32_t channel = 0; channel < format_.channels; ++channel) {
        switch (signal_.kind) {
          case FakeSignal::Kind::Sine:
            value = static_cast<float>(signal_.amplitude *
                                       std::sin(2 * std::numbers::pi * signal_.frequency *
                                                static_cast<double>(framesDelivered_ + frame) /
                                                format_.sampleRate));
            break;
          case FakeSignal::Kind::Zeros:
            value = 0;
            break;
          case FakeSignal::Kind::Wav:
            if (!wav_.empty()) {
              const size_t frameCount = wav_.size() / wavChannels_;
              const size_t at = static_cast<size_t>(framesDelivered_ + frame) % frameCount;
              value = wav_[at * wavChannels_ + std::min(channel, wavChannels_ - 1)];
            }
            break;
        }
        block_[static_cast<size_t>(frame) * format_.channels + channel] = value;
      }
    }
    CaptureBlock block;
    block.samples = block_.data();
    block.frames = frames;
    block.channels = format_.channels;
    block.hostNanos = anchor_ + static_cast<uint64_t>(static_cast<double>(framesDelivered_) * 1e9 /
                                                      format_.sampleRate);
    framesDelivered_ += frames;
    sink_->onCapture(block);
  }

  [[nodiscard]] bool monitor() const { return monitor_; }
  [[nodiscard]] const std::function<void()>& configurationCallback() const {
    return onConfigurationChange_;
  }

 private:
  FakeAudioSystem& system_;
  DeviceId device_;
  StreamFormat format_;
  FakeSignal signal_;
  bool monitor_;
  std::vector<float> wav_;
  uint32_t wavChannels_ = 1;
  std::vector<float> block_;
  CaptureSink* sink_ = nullptr;
  std::function<void()> onConfigurationChange_;
  uint64_t anchor_ = 0;
  int64_t framesDelivered_ = 0;
  bool running_ = false;
};

FakeSettings FakeSettings::standard() {
  FakeSettings settings;
  FakeDevice mic;
  mic.id = "mic";
  mic.name = "Fake Microphone";
  mic.rate = 48000;
  mic.channels = 1;
  settings.inputs.push_back(mic);
  FakeDevice speaker;
  speaker.id = "speaker";
  speaker.name = "Fake Output";
  speaker.rate = 44100;
  speaker.channels = 2;
  speaker.signal.kind = FakeSignal::Kind::Zeros;
  settings.outputs.push_back(speaker);
  settings.defaultInput = "mic";
  settings.defaultOutput = "speaker";
  return settings;
}

namespace {

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// "sine[:hz[:amplitude]]", "zeros", "wav:PATH"; nullopt for "none".
std::optional<FakeSignal> parseSignal(const std::string& text) {
  FakeSignal signal;
  if (text == "none") return std::nullopt;
  if (text == "zeros") {
    signal.kind = FakeSignal::Kind::Zeros;
  } else if (text.rfind("wav:", 0) == 0) {
    signal.kind = FakeSignal::Kind::Wav;
    signal.wavPath = text.substr(4);
  } else if (text.rfind("sine", 0) == 0) {
    signal.kind = FakeSignal::Kind::Sine;
    const size_t first = text.find(':');
    if (first != std::string::npos) {
      signal.frequency = std::atof(text.c_str() + first + 1);
      const size_t second = text.find(':', first + 1);
      if (second != std::string::npos) signal.amplitude = std::atof(text.c_str() + second + 1);
    }
  }
  return signal;
}

MicPermission parsePermission(const std::string& text) {
  if (text == "0") return MicPermission::NotDetermined;
  if (text == "1") return MicPermission::Denied;
  return MicPermission::Authorized;
}

struct DeviceDefaults {
  const char* id;
  const char* name;
  const char* signal;
  const char* rate;
  const char* channels;
};

// The device that the variable VAR (its signal), VAR_RATE and VAR_CHANNELS describe; none when
// its signal is "none".
std::optional<FakeDevice> deviceFromEnvironment(const std::string& variable,
                                                const DeviceDefaults& defaults) {
  const auto signal = parseSignal(environment(variable.c_str(), defaults.signal));
  if (!signal) return std::nullopt;
  FakeDevice device;
  device.id = defaults.id;
  device.name = defaults.name;
  device.rate = std::atof(environment((variable + "_RATE").c_str(), defaults.rate).c_str());
  device.channels = static_cast<uint32_t>(
      std::atoi(environment((variable + "_CHANNELS").c_str(), defaults.channels).c_str()));
  device.signal = *signal;
  return device;
}

}  // namespace

FakeSettings FakeSettings::fromEnvironment() {
  FakeSettings settings;
  settings.delivery = FakeDelivery::RealTime;
  if (auto mic = deviceFromEnvironment("TEV_FAKE_MIC",
                                       {"mic", "Fake Microphone", "sine:440:0.25", "48000", "1"})) {
    settings.defaultInput = mic->id;
    settings.inputs.push_back(std::move(*mic));
  }
  if (auto output = deviceFromEnvironment("TEV_FAKE_SYSTEM",
                                          {"speaker", "Fake Output", "zeros", "44100", "2"})) {
    output->builtInSpeaker = environment("TEV_FAKE_SPEAKER", "0") == "1";
    settings.defaultOutput = output->id;
    settings.outputs.push_back(std::move(*output));
  }
  settings.permission = parsePermission(environment("TEV_FAKE_MIC_PERMISSION", "2"));
  settings.permissionAfterRequest =
      parsePermission(environment("TEV_FAKE_MIC_PERMISSION_AFTER_REQUEST", "2"));
  return settings;
}

FakeAudioSystem::FakeAudioSystem(FakeSettings settings) : settings_(std::move(settings)) {
  for (const auto& device : settings_.inputs) devices_[device.id] = Device{device, false};
  for (const auto& device : settings_.outputs) devices_[device.id] = Device{device, true};
  if (settings_.delivery == FakeDelivery::RealTime) {
    realTime_ = std::jthread([this](std::stop_token stop) { realTimeLoop(stop); });
  }
}

FakeAudioSystem::~FakeAudioSystem() {
  if (realTime_.joinable()) {
    realTime_.request_stop();
    realTime_.join();
  }
}

std::optional<DeviceId> FakeAudioSystem::defaultInputDevice() {
  std::lock_guard guard(lock_);
  if (!settings_.defaultInput || !devices_.count(*settings_.defaultInput)) return std::nullopt;
  return settings_.defaultInput;
}

std::optional<DeviceId> FakeAudioSystem::defaultOutputDevice() {
  std::lock_guard guard(lock_);
  if (!settings_.defaultOutput || !devices_.count(*settings_.defaultOutput)) return std::nullopt;
  return settings_.defaultOutput;
}

std::optional<std::string> FakeAudioSystem::deviceName(const DeviceId& device) {
  std::lock_guard guard(lock_);
  const auto found = devices_.find(device);
  if (found == devices_.end() || found->second.facts.name.empty()) return std::nullopt;
  return found->second.facts.name;
}

std::optional<double> FakeAudioSystem::nominalSampleRate(const DeviceId& output) {
  std::lock_guard guard(lock_);
  const auto found = devices_.find(output);
  if (found == devices_.end() || !(found->second.facts.rate > 0)) return std::nullopt;
  return found->second.facts.rate;
}

bool FakeAudioSystem::hasDataSource(const DeviceId& output) {
  std::lock_guard guard(lock_);
  const auto found = devices_.find(output);
  return found != devices_.end() && found->second.facts.hasDataSource;
}

bool FakeAudioSystem::isBuiltInSpeaker(const DeviceId& output) {
  raiseScripted(FakeCall::IsBuiltInSpeaker);
  std::lock_guard guard(lock_);
  const auto found = devices_.find(output);
  return found != devices_.end() && found->second.output && found->second.facts.builtInSpeaker;
}

MicPermission FakeAudioSystem::micPermission() {
  std::lock_guard guard(lock_);
  return settings_.permission;
}

MicPermission FakeAudioSystem::requestMicPermission() {
  std::lock_guard guard(lock_);
  if (settings_.permission == MicPermission::NotDetermined) {
    settings_.permission = settings_.permissionAfterRequest;
  }
  return settings_.permission;
}

std::optional<ListenerId> FakeAudioSystem::addListener(DeviceEventKind kind,
                                                       std::optional<DeviceId> device,
                                                       DeviceListener callback) {
  const auto id = listeners_.addFor(*this, kind, std::move(device), std::move(callback));
  if (id) {
    std::lock_guard guard(lock_);
    ++listenerCount_;
  }
  return id;
}

void FakeAudioSystem::removeListener(ListenerId id) {
  raiseScripted(FakeCall::RemoveListener);
  listeners_.remove(id);
  std::lock_guard guard(lock_);
  --listenerCount_;
}

tev::Result<std::unique_ptr<CaptureStream>, AudioError> FakeAudioSystem::openInput(
    const DeviceId& input) {
  raiseScripted(FakeCall::OpenInput);
  std::lock_guard guard(lock_);
  const auto found = devices_.find(input);
  if (found == devices_.end() || found->second.output) {
    return tev::fail(AudioError{AudioErrorCode::NoDevice, "no input device " + input});
  }
  const FakeDevice& facts = found->second.facts;
  return std::unique_ptr<CaptureStream>(std::make_unique<FakeCaptureStream>(
      *this, input, StreamFormat{facts.rate, facts.channels}, facts.signal, false));
}

tev::Result<std::unique_ptr<CaptureStream>, AudioError> FakeAudioSystem::openMonitor(
    const DeviceId& output) {
  raiseScripted(FakeCall::OpenMonitor);
  std::lock_guard guard(lock_);
  const auto found = devices_.find(output);
  if (found == devices_.end() || !found->second.output) {
    return tev::fail(AudioError{AudioErrorCode::NoDevice, "no output device " + output});
  }
  const FakeDevice& facts = found->second.facts;
  return std::unique_ptr<CaptureStream>(std::make_unique<FakeCaptureStream>(
      *this, output, StreamFormat{facts.rate, 2}, facts.signal, true));
}

std::optional<std::vector<PlaybackStream>> FakeAudioSystem::playbackStreams() {
  raiseScripted(FakeCall::PlaybackStreams);
  std::lock_guard guard(lock_);
  ++playbackListings_;
  if (listingFailures_ > 0) {
    --listingFailures_;
    return std::nullopt;
  }
  if (scriptedPlayback_) return *scriptedPlayback_;
  if (!settings_.defaultOutput || !devices_.contains(*settings_.defaultOutput)) {
    return std::vector<PlaybackStream>{};
  }
  const DeviceId& output = *settings_.defaultOutput;
  auto [id, added] = playbackIds_.try_emplace(output, playbackIds_.size() + 1);
  return std::vector{PlaybackStream{id->second, output, -1}};
}

tev::Result<std::unique_ptr<CaptureStream>, AudioError> FakeAudioSystem::openPlayback(
    const PlaybackStream& stream, double sampleRate) {
  std::lock_guard guard(lock_);
  if (refusedPlayback_.contains(stream.id)) {
    return tev::fail(AudioError{AudioErrorCode::Server, "scripted refusal of the stream"});
  }
  const auto found = devices_.find(stream.output);
  if (found == devices_.end() || !found->second.output) {
    return tev::fail(AudioError{AudioErrorCode::NoDevice, "no output device " + stream.output});
  }
  return std::unique_ptr<CaptureStream>(std::make_unique<FakeCaptureStream>(
      *this, stream.output, StreamFormat{sampleRate, 2}, found->second.facts.signal, true));
}

void FakeAudioSystem::setPlaybackStreams(std::optional<std::vector<PlaybackStream>> streams) {
  {
    std::lock_guard guard(lock_);
    scriptedPlayback_ = std::move(streams);
  }
  notify({DeviceEventKind::PlaybackStreamsChanged, {}, 0});
}

void FakeAudioSystem::setPermission(MicPermission permission) {
  std::lock_guard guard(lock_);
  settings_.permission = permission;
}

void FakeAudioSystem::addDevice(FakeDevice device, bool output) {
  std::lock_guard guard(lock_);
  const DeviceId id = device.id;
  devices_[id] = Device{std::move(device), output};
}

void FakeAudioSystem::removeDevice(const DeviceId& id) {
  std::vector<std::function<void()>> reports;
  {
    std::lock_guard guard(lock_);
    devices_.erase(id);
    for (FakeCaptureStream* stream : runningStreams(std::nullopt, id)) {
      if (stream->configurationCallback()) reports.push_back(stream->configurationCallback());
    }
  }
  for (auto& report : reports) report();
}

void FakeAudioSystem::setDefaultInput(std::optional<DeviceId> id) {
  {
    std::lock_guard guard(lock_);
    if (settings_.defaultInput == id) return;
    settings_.defaultInput = id;
  }
  notify({DeviceEventKind::DefaultInputChanged, id.value_or(""), 0});
}

void FakeAudioSystem::setDefaultOutput(std::optional<DeviceId> id) {
  {
    std::lock_guard guard(lock_);
    if (settings_.defaultOutput == id) return;
    settings_.defaultOutput = id;
  }
  notify({DeviceEventKind::DefaultOutputChanged, id.value_or(""), 0});
  notify({DeviceEventKind::PlaybackStreamsChanged, {}, 0});  // the player follows the default
}

void FakeAudioSystem::setInputFormat(const DeviceId& id, double rate, uint32_t channels) {
  std::vector<std::function<void()>> reports;
  {
    std::lock_guard guard(lock_);
    const auto found = devices_.find(id);
    if (found == devices_.end()) return;
    found->second.facts.rate = rate;
    found->second.facts.channels = channels;
    for (FakeCaptureStream* stream : runningStreams(false, id)) {
      if (stream->configurationCallback()) reports.push_back(stream->configurationCallback());
    }
  }
  for (auto& report : reports) report();
}

void FakeAudioSystem::setOutputRate(const DeviceId& id, double rate) {
  {
    std::lock_guard guard(lock_);
    const auto found = devices_.find(id);
    if (found == devices_.end()) return;
    found->second.facts.rate = rate;
  }
  notify({DeviceEventKind::OutputRateChanged, id, rate});
}

void FakeAudioSystem::setBuiltInSpeaker(const DeviceId& id, bool speaker) {
  {
    std::lock_guard guard(lock_);
    const auto found = devices_.find(id);
    if (found == devices_.end()) return;
    found->second.facts.builtInSpeaker = speaker;
  }
  notify({DeviceEventKind::DataSourceChanged, id, 0});
}

void FakeAudioSystem::notify(const DeviceEvent& event) { listeners_.dispatch(event); }

void FakeAudioSystem::failInputStarts(int count) {
  std::lock_guard guard(lock_);
  inputFailures_ = count;
}

void FakeAudioSystem::failMonitorStarts(int count) {
  std::lock_guard guard(lock_);
  monitorFailures_ = count;
}

void FakeAudioSystem::failPlaybackListings(int count) {
  std::lock_guard guard(lock_);
  listingFailures_ = count;
}

void FakeAudioSystem::refusePlaybackCaptures(std::set<uint64_t> ids) {
  std::lock_guard guard(lock_);
  refusedPlayback_ = std::move(ids);
}

void FakeAudioSystem::throwOn(FakeCall call, int count, std::function<void()> raise) {
  std::lock_guard guard(lock_);
  throws_[call] = {count, std::move(raise)};
}

void FakeAudioSystem::raiseScripted(FakeCall call) {
  std::function<void()> raise;
  {
    std::lock_guard guard(lock_);
    const auto found = throws_.find(call);
    if (found == throws_.end() || found->second.first <= 0) return;
    --found->second.first;
    raise = found->second.second;
  }
  raise();
}

void FakeAudioSystem::triggerInputConfigurationChange() { reportOnRunning(false); }

void FakeAudioSystem::triggerMonitorConfigurationChange() { reportOnRunning(true); }

void FakeAudioSystem::loseServer() {
  reportOnRunning(std::nullopt);
  notify({DeviceEventKind::SoundServerLost, {}, 0});
}

void FakeAudioSystem::restoreServer() { notify({DeviceEventKind::SoundServerBack, {}, 0}); }

void FakeAudioSystem::reportOnRunning(std::optional<bool> monitor) {
  std::vector<std::function<void()>> reports;
  {
    std::lock_guard guard(lock_);
    for (FakeCaptureStream* stream : runningStreams(monitor, std::nullopt)) {
      if (stream->configurationCallback()) reports.push_back(stream->configurationCallback());
    }
  }
  for (auto& report : reports) report();
}

void FakeAudioSystem::pump(double seconds) {
  const auto blocks = static_cast<int64_t>(std::llround(seconds / settings_.blockSeconds));
  for (int64_t i = 0; i < blocks; ++i) {
    std::lock_guard delivery(deliveryLock_);
    std::vector<FakeCaptureStream*> streams;
    {
      std::lock_guard guard(lock_);
      streams = streams_;
    }
    for (FakeCaptureStream* stream : streams) stream->deliverBlock();
  }
}

void FakeAudioSystem::realTimeLoop(std::stop_token stop) {
  const auto period = std::chrono::duration<double>(settings_.blockSeconds);
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
    pump(settings_.blockSeconds);
  }
}

int FakeAudioSystem::runningInputStreams() {
  std::lock_guard guard(lock_);
  return static_cast<int>(runningStreams(false, std::nullopt).size());
}

int FakeAudioSystem::runningMonitorStreams() {
  std::lock_guard guard(lock_);
  return static_cast<int>(runningStreams(true, std::nullopt).size());
}

int FakeAudioSystem::inputStartAttempts() {
  std::lock_guard guard(lock_);
  return inputStartAttempts_;
}

int FakeAudioSystem::monitorStartAttempts() {
  std::lock_guard guard(lock_);
  return monitorStartAttempts_;
}

int FakeAudioSystem::playbackListings() {
  std::lock_guard guard(lock_);
  return playbackListings_;
}

int FakeAudioSystem::listenerCount() {
  std::lock_guard guard(lock_);
  return listenerCount_;
}

void FakeAudioSystem::streamStarted(FakeCaptureStream* stream) {
  std::lock_guard guard(lock_);
  streams_.push_back(stream);
}

void FakeAudioSystem::streamStopped(FakeCaptureStream* stream) {
  std::lock_guard delivery(deliveryLock_);
  std::lock_guard guard(lock_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

bool FakeAudioSystem::consumeFailure(bool monitor) {
  std::lock_guard guard(lock_);
  ++(monitor ? monitorStartAttempts_ : inputStartAttempts_);
  int& failures = monitor ? monitorFailures_ : inputFailures_;
  if (failures == 0) return false;
  if (failures > 0) --failures;
  return true;
}

std::vector<FakeCaptureStream*> FakeAudioSystem::runningStreams(
    std::optional<bool> monitor, const std::optional<DeviceId>& device) {
  std::vector<FakeCaptureStream*> found;
  for (FakeCaptureStream* stream : streams_) {
    if (monitor && stream->monitor() != *monitor) continue;
    if (device && stream->device() != *device) continue;
    found.push_back(stream);
  }
  return found;
}

}  // namespace tev::audio
