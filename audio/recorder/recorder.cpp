#include "audio/recorder/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/core/host_time.h"
#include "audio/recorder/exit_cleanup.h"

namespace TevAudio {

namespace {

bool directoryHasSegmentFile(const std::filesystem::path& dir) {
  DIR* handle = opendir(dir.c_str());
  if (!handle) return false;  // missing or unreadable: holds nothing
  bool found = false;
  while (const dirent* entry = readdir(handle)) {
    const std::string_view name(entry->d_name);
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".m4a") {
      found = true;
      break;
    }
  }
  closedir(handle);
  return found;
}

// The process's sound system: created on first success and kept for the life of the process; a
// missing sound server is tried again at the next call. Connecting waits seconds for a server
// that does not answer, so callers that must not wait take what is there and leave the
// connection to a thread of this object's own.
class ProcessAudio {
 public:
  // Never destroyed: the exit clean-up and late threads may still reach it.
  static ProcessAudio& instance() {
    static ProcessAudio* const audio = new ProcessAudio();
    return *audio;
  }

  // May block while a connection is made (by this caller or the background thread).
  std::shared_ptr<tev::audio::AudioSystem> get() {
    std::lock_guard creating(createLock_);
    if (auto known = current()) return known;
    auto created = tev::audio::createAudioSystemFromEnvironment("Tev");
    if (!created) return nullptr;
    std::lock_guard guard(lock_);
    system_ = std::shared_ptr<tev::audio::AudioSystem>(std::move(*created));
    return system_;
  }

  // Never blocks: the system when it is there; otherwise null, with a connection begun in the
  // background (a backend that needs no server is made at once).
  std::shared_ptr<tev::audio::AudioSystem> ifConnected() {
    if (tev::audio::environmentAudioSystemIsImmediate()) return get();
    std::lock_guard guard(lock_);
    if (system_ || connecting_) return system_;
    connecting_ = true;
    // The previous attempt has ended (it cleared connecting_ as its last step).
    if (connector_.joinable()) connector_.join();
    connector_ = std::jthread([this] {
      static_cast<void>(get());
      std::lock_guard done(lock_);
      connecting_ = false;
    });
    return nullptr;
  }

 private:
  ProcessAudio() = default;

  std::shared_ptr<tev::audio::AudioSystem> current() {
    std::lock_guard guard(lock_);
    return system_;
  }

  std::mutex createLock_;  // held while a connection is made
  std::mutex lock_;        // guards the fields below, never held while connecting
  std::shared_ptr<tev::audio::AudioSystem> system_;
  bool connecting_ = false;
  std::jthread connector_;
};

std::shared_ptr<tev::audio::AudioSystem> processAudioSystem() {
  return ProcessAudio::instance().get();
}

}  // namespace

bool holdsRecording(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat((dir / "segments.jsonl").c_str(), &info) == 0 && info.st_size >= 1) return true;
  return directoryHasSegmentFile(dir / "mic") || directoryHasSegmentFile(dir / "system");
}

tev::audio::MicPermission processMicPermission(bool request) {
  if (request) {
    const auto system = processAudioSystem();
    return system ? system->requestMicPermission() : tev::audio::MicPermission::Authorized;
  }
  // Until the sound system is there, what Linux answers without one: there is no permission
  // per application.
  const auto system = ProcessAudio::instance().ifConnected();
  return system ? system->micPermission() : tev::audio::MicPermission::Authorized;
}

bool processOutputIsSpeakers() {
  const auto system = processAudioSystem();
  if (!system) return false;
  const auto output = system->defaultOutputDevice();
  return output && system->isBuiltInSpeaker(*output);
}

std::shared_ptr<Recorder> Recorder::create(Dependencies dependencies) {
  return std::make_shared<Recorder>(PrivateTag{}, std::move(dependencies));
}

namespace {
std::once_flag sharedOnce;
// Never destroyed: the exit and signal clean-up and late threads may still reach it. The box
// stays reachable from here, so leak checkers do not count it.
std::atomic<std::shared_ptr<Recorder>*> sharedBox{nullptr};
}  // namespace

Recorder& Recorder::shared() {
  std::call_once(sharedOnce, [] {
    Dependencies dependencies;
    dependencies.system = processAudioSystem;
    dependencies.events = &EventQueue::shared();
    auto recorder = create(std::move(dependencies));
    recorder->setLiveLink(processLiveLink());
    sharedBox.store(std::make_unique<std::shared_ptr<Recorder>>(std::move(recorder)).release(),
                    std::memory_order_release);
  });
  return **sharedBox.load(std::memory_order_acquire);
}

Recorder* Recorder::sharedIfCreated() {
  std::shared_ptr<Recorder>* box = sharedBox.load(std::memory_order_acquire);
  return box ? box->get() : nullptr;
}

Recorder::Recorder(PrivateTag, Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      events_(dependencies_.events ? *dependencies_.events : EventQueue::shared()),
      queue_(std::make_unique<SerialQueue>("ai.tevlumen.audio.state")) {}

Recorder::~Recorder() {
  // Only recorders made for tests are ever destroyed; end their recording first.
  queue_->sync([this] {
    if (session_) static_cast<void>(stopOnQueue());
  });
}

std::shared_ptr<tev::audio::AudioSystem> Recorder::audioSystem() {
  if (!system_ && dependencies_.system) system_ = dependencies_.system();
  return system_;
}

int32_t Recorder::start(const std::string& sessionDir, bool withSystemAudio) {
  return guardedOnQueue(kMicFailed, [&] { return startOnQueue(sessionDir, withSystemAudio); });
}

int32_t Recorder::pause() {
  return guardedOnQueue(kNoSession, [this] { return pauseOnQueue(); });
}

int32_t Recorder::resume() {
  return guardedOnQueue(kMicFailed, [this] { return resumeOnQueue(); });
}

int32_t Recorder::stop() {
  return guardedOnQueue(kNoSession, [this] { return stopOnQueue(); });
}

int32_t Recorder::guardedOnQueue(int32_t failureCode, const std::function<int32_t()>& work) {
  int32_t code = failureCode;
  queue_->sync([&] {
    try {
      code = work();
    } catch (...) {
      abandonSession(describeException(std::current_exception()));
      code = failureCode;
    }
  });
  return code;
}

void Recorder::abandonSession(const std::string& why) noexcept {
  // Each step on its own: one that fails again must not keep the others from closing what they
  // hold, so that what was recorded stays readable.
  const auto attempt = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  const SessionRef session = session_;
  if (session) {
    attempt([&] { timeline_->stop(hostSecondsNow()); });
    attempt([&] { removeListeners(*session); });
    attempt([&] { stopMic(*session); });
    attempt([&] { stopSystem(*session); });
    attempt([&] {
      if (live_) live_->recordingStopped();
    });
    attempt([&] { session->micTrack->close(); });
    attempt([&] {
      if (session->systemTrack) session->systemTrack->close();
    });
    attempt([&] { session->manifest->close(); });
    attempt([&] { makeDirectoryDurable(session->dir); });
    session_.reset();
  }
  const bool wasActive = state() != RecorderState::idle;
  setState(RecorderState::idle);
  attempt([&] { events_.emit("error", "internal", "recording stopped: " + why); });
  if (wasActive) attempt([&] { events_.emit("state", "idle"); });
}

void Recorder::sync() {
  queue_->sync([] {});
}

void Recorder::drainNow() {
  queue_->sync([this] {
    if (!session_) return;
    session_->micTrack->drainNow();
    if (session_->systemTrack) session_->systemTrack->drainNow();
  });
}

void Recorder::stopAndWait(double seconds) {
  if (queue_->isCurrent()) {
    try {
      static_cast<void>(stopOnQueue());
    } catch (...) {
      abandonSession(describeException(std::current_exception()));
    }
    return;
  }
  struct Done {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  queue_->async([this, done] {
    try {
      static_cast<void>(stopOnQueue());
    } catch (...) {
      abandonSession(describeException(std::current_exception()));
    }
    std::lock_guard guard(done->lock);
    done->done = true;
    done->wake.notify_all();
  });
  std::unique_lock guard(done->lock);
  done->wake.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done->done; });
}

RecorderState Recorder::state() {
  std::lock_guard guard(stateLock_);
  return currentState_;
}

void Recorder::setState(RecorderState state) {
  std::lock_guard guard(stateLock_);
  currentState_ = state;
}

double Recorder::elapsedSeconds() { return timeline_->elapsed(hostSecondsNow()); }

void Recorder::levels(double* mic, double* system) {
  double micLevel = LevelMeter::kFloorDb;
  double systemLevel = LevelMeter::kFloorDb;
  if (state() == RecorderState::recording) {
    const uint64_t now = hostTicksNow();
    micLevel = micMeter_->read(now);
    systemLevel = systemMeter_->read(now);
  }
  if (mic) *mic = micLevel;
  if (system) *system = systemLevel;
}

void Recorder::setLiveLink(std::shared_ptr<RecorderLiveLink> link) {
  queue_->sync([&] { live_ = std::move(link); });
}

int32_t Recorder::startOnQueue(const std::string& sessionDir, bool withSystemAudio) {
  if (session_) return kSessionExists;
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  const auto permission = system ? system->micPermission() : tev::audio::MicPermission::Authorized;
  if (permission == tev::audio::MicPermission::NotDetermined) return kMicUndetermined;
  if (permission != tev::audio::MicPermission::Authorized) return kMicDenied;

  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(sessionDir, error);
  if (error) return kDirectoryUnusable;
  const std::filesystem::path dir = absolute.lexically_normal();
  if (!ensureDirectory(dir, EnforceMode::off)) return kDirectoryUnusable;
  if (!isDirectory(dir)) return kDirectoryUnusable;
  if (holdsRecording(dir)) return kAlreadyRecorded;

  events_.clear();
  ExitCleanup::install();

  auto manifest = ManifestWriter::open(dir);
  if (!manifest) return kDirectoryUnusable;
  auto session = std::make_shared<Session>();
  session->dir = dir;
  session->manifest = *manifest;
  bool timelineStarted = false;
  // Until the session is stored, a failure (returned, or thrown: a thread or a buffer that
  // cannot be had) closes what this start opened, and the timeline it began does not go on
  // counting a recording that never was.
  const auto closeUnstarted = [&]() noexcept {
    try {
      if (session->micTrack) session->micTrack->close();
      if (session->systemTrack) session->systemTrack->close();
      session->manifest->close();
      if (timelineStarted) timeline_->stop(hostSecondsNow());
    } catch (...) {
    }
  };
  try {
    TrackRecorder::Settings micSettings;
    micSettings.track = TrackKind::mic;
    micSettings.sessionDir = dir;
    micSettings.manifest = *manifest;
    micSettings.timeline = timeline_;
    micSettings.events = &events_;
    micSettings.meter = micMeter_;
    micSettings.segmentSeconds = kSegmentSeconds;
    micSettings.silence = SilenceDetection::off;
    micSettings.media = dependencies_.media;
    micSettings.timer = dependencies_.drainTimer;
    auto micTrack = TrackRecorder::create(micSettings);
    if (!micTrack) {
      closeUnstarted();
      return kDirectoryUnusable;
    }
    session->micTrack = *micTrack;
    if (withSystemAudio) {
      TrackRecorder::Settings systemSettings = micSettings;
      systemSettings.track = TrackKind::system;
      systemSettings.meter = systemMeter_;
      systemSettings.silence = SilenceDetection::on;
      auto created = TrackRecorder::create(systemSettings);
      if (!created) {
        closeUnstarted();
        return kDirectoryUnusable;
      }
      session->systemTrack = *created;
    }

    micMeter_->reset();
    systemMeter_->reset();
    timeline_->replace(hostSecondsNow());
    timelineStarted = true;

    if (auto started = startMic(*session); !started) {
      closeUnstarted();
      events_.emit("error", "mic_failed", started.error().text());
      return kMicFailed;
    }
  } catch (...) {
    closeUnstarted();
    throw;
  }
  session_ = session;
  if (session->systemTrack) startSystemCapture(session);
  if (!session->outputDevice && system) session->outputDevice = system->defaultOutputDevice();
  addDeviceListeners(session);
  setState(RecorderState::recording);
  events_.emit("state", "recording");
  emitSpeakerMode(*session, false);
  if (live_) {
    std::vector<std::shared_ptr<TrackRecorder>> tracks{session->micTrack};
    if (session->systemTrack) tracks.push_back(session->systemTrack);
    live_->attachRecorders(tracks);
  }
  return kDone;
}

int32_t Recorder::pauseOnQueue() {
  if (!session_) return kNoSession;
  if (state() != RecorderState::recording) return kDone;
  timeline_->pause(hostSecondsNow());
  stopMic(*session_);
  stopSystem(*session_);
  setState(RecorderState::paused);
  events_.emit("state", "paused");
  return kDone;
}

int32_t Recorder::resumeOnQueue() {
  if (!session_) return kNoSession;
  if (state() != RecorderState::paused) return kDone;
  timeline_->resume(hostSecondsNow());
  if (auto started = startMic(*session_); !started) {
    timeline_->pause(hostSecondsNow());
    events_.emit("error", "mic_failed", started.error().text());
    return kMicFailed;
  }
  if (session_->systemTrack) startSystemCapture(session_);
  setState(RecorderState::recording);
  events_.emit("state", "recording");
  return kDone;
}

int32_t Recorder::stopOnQueue() {
  if (!session_) return kNoSession;
  const SessionRef session = session_;
  // The recording ends when the stop is asked for, like a pause begins: closing the captures
  // and their segments takes a while, and what they still hand over from after this moment is
  // cut from the tracks.
  timeline_->stop(hostSecondsNow());
  removeListeners(*session);
  stopMic(*session);
  stopSystem(*session);
  if (live_) live_->recordingStopped();
  session->micTrack->close();
  if (session->systemTrack) session->systemTrack->close();
  session->manifest->close();
  makeDirectoryDurable(session->dir);
  session_.reset();
  setState(RecorderState::idle);
  events_.emit("state", "idle");
  return kDone;
}

TevResult<void> Recorder::startMic(Session& session) {
  // A restart runs on its own, off any caller: what it throws (memory, a thread) is one more
  // failed attempt, retried like the others.
  return catchingExceptions("start microphone", [&] { return startMicCapture(session); });
}

TevResult<void> Recorder::startMicCapture(Session& session) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  if (!system) return tevFail("mic_failed", "no input device");
  auto capture = std::make_shared<MicCapture>(*system);
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  std::weak_ptr<MicCapture> weakCapture = capture;
  auto started = capture->start(*session.micTrack, [weakRecorder, weakCapture] {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->queue_->async([weakRecorder, weakCapture] {
      const auto recorder = weakRecorder.lock();
      const auto capture = weakCapture.lock();
      if (!recorder || !capture || !recorder->session_ || recorder->session_->mic != capture) {
        return;
      }
      recorder->scheduleMicCheck(recorder->session_, true);
    });
  });
  if (!started) return started;
  session.mic = std::move(capture);
  session.lastInputDevice = session.mic->inputDevice();
  session.lastMicFormat = {session.mic->sampleRate(), session.mic->channelCount()};
  reportResumed(session, TrackKind::mic);
  return {};
}

void Recorder::stopMic(Session& session) {
  if (session.mic) session.mic->stop();
  session.mic.reset();
  session.micTrack->detach();
}

void Recorder::startSystemCapture(const SessionRef& session) {
  auto started = openSystemCapture(session);
  if (!started) {
    events_.emit("warning", "system_audio_unavailable", systemUnavailableMessage(started.error()));
    session->systemLossReported = true;
  }
}

std::string Recorder::systemUnavailableMessage(const TevError& error) {
  if (error.code == kNoOutputDevice) return error.message;
  return error.text() + "; recording microphone only";
}

TevResult<void> Recorder::openSystemCapture(const SessionRef& session) {
  return catchingExceptions("start system capture", [&] { return openSystemCaptureOn(session); });
}

TevResult<void> Recorder::openSystemCaptureOn(const SessionRef& session) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  session->outputDevice = system ? system->defaultOutputDevice() : std::nullopt;
  if (!session->outputDevice) return tevFail(kNoOutputDevice, "no default output device");
  addDataSourceListener(session, *session->outputDevice);
  auto capture = std::make_shared<SystemCapture>(*system, *session->outputDevice);
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  WeakSession weakSession = session;
  std::weak_ptr<SystemCapture> weakCapture = capture;
  auto onRateChange = [weakRecorder, weakSession] {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->onSessionQueue(weakSession, [recorder](const SessionRef& current) {
      recorder->debounce(
          current, &Session::systemRestartGeneration,
          [recorder](const SessionRef& again) { recorder->restartSystemCapture(again); });
    });
  };
  auto onFailure = [weakRecorder, weakSession, weakCapture] {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->onSessionQueue(weakSession, [recorder, weakCapture](const SessionRef& current) {
      const auto failed = weakCapture.lock();
      if (failed && current->system == failed) recorder->systemCaptureFailed(current);
    });
  };
  // A program's sound given up after its retries: the page hears of it once, as of a lost track.
  auto onStreamLeftOut = [weakRecorder, weakSession, weakCapture](const TevError& error) {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->onSessionQueue(weakSession,
                             [recorder, weakCapture, error](const SessionRef& current) {
                               const auto capture = weakCapture.lock();
                               if (capture && current->system == capture) {
                                 recorder->events_.emit("warning", error.code, error.message);
                               }
                             });
  };
  auto started = capture->start(*session->systemTrack, onRateChange, onFailure, onStreamLeftOut);
  if (!started) return started;
  session->system = std::move(capture);
  reportResumed(*session, TrackKind::system);
  return {};
}

void Recorder::stopSystem(Session& session) {
  if (session.system) session.system->stop();
  session.system.reset();
  if (session.systemTrack) session.systemTrack->detach();
}

void Recorder::emitSpeakerMode(Session& session, bool onlyOnChange) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  const auto output = system ? system->defaultOutputDevice() : std::nullopt;
  const bool speaker = output && system->isBuiltInSpeaker(*output);
  if (!speaker) {
    session.speakerMode = false;
    return;
  }
  if (onlyOnChange && session.speakerMode) return;
  events_.emit("warning", "speaker_mode", std::string(kSpeakerWarning));
  session.speakerMode = true;
}

}  // namespace TevAudio
