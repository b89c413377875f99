#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture/mic_capture.h"
#include "audio/capture/system_capture.h"
#include "audio/core/event_queue.h"
#include "audio/core/level_meter.h"
#include "audio/core/segment_manifest.h"
#include "audio/core/serial_queue.h"
#include "audio/core/timeline.h"
#include "audio/core/track_recorder.h"
#include "audio/core/unfair_lock.h"
#include "platform/audio/audio.h"

namespace TevAudio {

// The engine state (not the shell's recording state).
enum class RecorderState : uint8_t { idle = 0, recording = 1, paused = 2 };

// Result codes of start, pause, resume and stop.
enum RecorderCode : int32_t {
  kDone = 0,
  kSessionExists = 1,
  kMicDenied = 2,
  kMicUndetermined = 3,
  kDirectoryUnusable = 4,
  kAlreadyRecorded = 5,
  kMicFailed = 6,
  kBadArgument = 7,
  kNoSession = 8,
};

// What the recorder tells live transcription: the session's track writers at a start (the
// microphone's, then the system's) and the end of the recording. Called on the state queue.
class RecorderLiveLink {
 public:
  virtual ~RecorderLiveLink() = default;
  virtual void attachRecorders(const std::vector<std::shared_ptr<TrackRecorder>>& tracks) = 0;
  virtual void recordingStopped() = 0;
};

// Live transcription's process-wide controller as the recorder's link; the process-wide
// recorder installs it when it is made.
[[nodiscard]] std::shared_ptr<RecorderLiveLink> processLiveLink();

// Runs delayed device work (debounced checks, restart retries). The task must end up on the
// recorder's state queue; it hops there itself.
class DelayScheduler {
 public:
  virtual ~DelayScheduler() = default;
  virtual void after(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
};

// One recording at a time: checks the permission and the session directory, creates the manifest
// and the track writers, runs the microphone and system captures, keeps the engine state, and
// while recording follows device changes (restarting captures, warning about the speaker). It
// reports through the module's EventQueue.
//
// Threads: start, pause, resume, stop and every device check run on the serial state queue
// ("ai.tevlumen.audio.state"); callers block until their operation is done (a call from the
// queue itself runs directly). state(), levels() and elapsedSeconds() may be called from any
// thread and take only short locks. Device notifications arrive on the sound system's listener
// thread and hop to the state queue.
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  static constexpr double kSegmentSeconds = 30.0;
  static constexpr auto kDebounce = std::chrono::milliseconds(300);
  static constexpr auto kFirstRetry = std::chrono::milliseconds(500);
  static constexpr int kLastRetriedAttempt = 3;
  // The failure code of a system capture that found no output device to capture.
  static constexpr const char* kNoOutputDevice = "no_output_device";
  static constexpr double kExitWaitSeconds = 2.0;
  static constexpr double kSignalWaitSeconds = 3.0;
  static constexpr const char* kSpeakerWarning =
      "Audio is playing through the computer's built-in speakers; the microphone will also pick "
      "up the other side.";

  struct Dependencies {
    // The sound system; may answer null (no sound server yet): a start then fails at the
    // microphone, and the permission reads as authorized, as it does on Linux.
    std::function<std::shared_ptr<tev::audio::AudioSystem>()> system;
    EventQueue* events = nullptr;                 // the module's queue when null
    std::shared_ptr<DelayScheduler> delays;       // the state queue's timers when null
    std::shared_ptr<tev::media::Media> media;     // the track writers' default when null
    DrainTimer drainTimer = DrainTimer::running;  // tests drain by hand
  };

  static std::shared_ptr<Recorder> create(Dependencies dependencies);
  struct PrivateTag {
    explicit PrivateTag() = default;
  };
  Recorder(PrivateTag, Dependencies dependencies);
  // The process-wide recorder, created on first use and never destroyed.
  static Recorder& shared();
  // Whether the process-wide recorder exists yet (the permission and speaker entry points do not
  // create it).
  static Recorder* sharedIfCreated();

  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Any thread; run on the state queue.
  [[nodiscard]] int32_t start(const std::string& sessionDir, bool withSystemAudio);
  [[nodiscard]] int32_t pause();
  [[nodiscard]] int32_t resume();
  [[nodiscard]] int32_t stop();
  // Stops from any thread and waits at most `seconds` (exit and signal clean-up).
  void stopAndWait(double seconds);

  // Any thread, short locks only.
  [[nodiscard]] RecorderState state();
  [[nodiscard]] double elapsedSeconds();
  void levels(double* mic, double* system);

  // State queue or any thread: installs live transcription's link.
  void setLiveLink(std::shared_ptr<RecorderLiveLink> link);

  // Waits until everything queued on the state queue so far has run (tests).
  void sync();
  // Drains the session's track writers now, as their timers would (tests with manual delivery).
  void drainNow();
  [[nodiscard]] SerialQueue& queue() { return *queue_; }

 private:
  struct MicFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    friend bool operator==(const MicFormat&, const MicFormat&) = default;
  };
  struct DataSourceListener {
    tev::audio::DeviceId device;
    tev::audio::ListenerId id;
  };
  // One recording; touched only on the state queue.
  struct Session {
    std::filesystem::path dir;
    std::shared_ptr<ManifestWriter> manifest;
    std::shared_ptr<TrackRecorder> micTrack;
    std::shared_ptr<TrackRecorder> systemTrack;
    std::shared_ptr<MicCapture> mic;
    std::shared_ptr<SystemCapture> system;
    std::optional<tev::audio::DeviceId> outputDevice;
    std::optional<tev::audio::DeviceId> lastInputDevice;
    MicFormat lastMicFormat;
    bool micNeedsRestart = false;
    int64_t micCheckGeneration = 0;
    int64_t outputCheckGeneration = 0;
    int64_t systemRestartGeneration = 0;
    bool speakerMode = false;
    // The retries of one failure; a retry of an older one does nothing.
    int64_t micRetryChain = 0;
    int64_t systemRetryChain = 0;
    // The page was told this capture stopped: it hears when it records again.
    bool micLossReported = false;
    bool systemLossReported = false;
    std::optional<tev::audio::ListenerId> outputListener;
    std::optional<tev::audio::ListenerId> inputListener;
    std::optional<tev::audio::ListenerId> serverListener;
    std::optional<DataSourceListener> dataSourceListener;
  };
  using SessionRef = std::shared_ptr<Session>;
  using WeakSession = std::weak_ptr<Session>;

  // State queue.
  int32_t startOnQueue(const std::string& sessionDir, bool withSystemAudio);
  int32_t pauseOnQueue();
  int32_t resumeOnQueue();
  int32_t stopOnQueue();
  // Runs an operation on the state queue. What it throws does not end the process: the
  // recording is closed (abandonSession) and the caller gets `failureCode`.
  int32_t guardedOnQueue(int32_t failureCode, const std::function<int32_t()>& work);
  // Ends the current recording after an operation failed part-way: captures stopped, the open
  // segments closed and listed, the manifest flushed; queues "error"/"internal" and, when it was
  // active, "state"/"idle".
  void abandonSession(const std::string& why) noexcept;
  // A thrown failure comes back as a failed start.
  [[nodiscard]] TevResult<void> startMic(Session& session);
  [[nodiscard]] TevResult<void> startMicCapture(Session& session);
  void stopMic(Session& session);
  // Starts the system capture on the default output; a failure is the warning
  // "system_audio_unavailable" and the recording goes on with the microphone. Streams that
  // cannot be captured yet do not fail it: the capture tries them again itself.
  void startSystemCapture(const SessionRef& session);
  [[nodiscard]] TevResult<void> openSystemCapture(const SessionRef& session);
  [[nodiscard]] TevResult<void> openSystemCaptureOn(const SessionRef& session);
  static std::string systemUnavailableMessage(const TevError& error);
  void stopSystem(Session& session);
  void emitSpeakerMode(Session& session, bool onlyOnChange);
  void setState(RecorderState state);
  std::shared_ptr<tev::audio::AudioSystem> audioSystem();

  // Device-change handling (recorder_devices.cpp), state queue unless said otherwise.
  void addDeviceListeners(const SessionRef& session);
  void addDataSourceListener(const SessionRef& session, const tev::audio::DeviceId& device);
  void removeListeners(Session& session);
  // Listens for a device event; each one runs `work` on the state queue while the session is
  // still current.
  std::optional<tev::audio::ListenerId> listenForSession(
      tev::audio::AudioSystem& system, tev::audio::DeviceEventKind kind,
      const std::optional<tev::audio::DeviceId>& device, const SessionRef& session,
      std::function<void(Recorder&, const SessionRef&)> work);
  // Any thread: hops to the state queue and runs `work` when the session is still current.
  void onSessionQueue(const WeakSession& session, std::function<void(const SessionRef&)> work);
  void debounce(const SessionRef& session, int64_t Session::*generation,
                std::function<void(const SessionRef&)> check);
  void scheduleMicCheck(const SessionRef& session, bool restart);
  void checkMic(const SessionRef& session);
  void restartMic(const SessionRef& session, int attempt,
                  std::optional<tev::audio::DeviceId> previousDevice, MicFormat previousFormat);
  void scheduleMicRetry(const SessionRef& session, int attempt,
                        std::optional<tev::audio::DeviceId> previousDevice,
                        MicFormat previousFormat);
  void reportMicChange(Session& session, const std::optional<tev::audio::DeviceId>& previousDevice,
                       MicFormat previousFormat);
  void checkOutput(const SessionRef& session);
  void restartSystemCapture(const SessionRef& session);
  // The running system capture stopped delivering: warn, then rebuild it with the microphone's
  // back-off.
  void systemCaptureFailed(const SessionRef& session);
  void rebuildSystemCapture(const SessionRef& session, int attempt, int64_t chain);
  // The sound server is back: a capture that gave up (or is waiting for its next retry) starts
  // again now, with fresh retries, however long the server was away.
  void recoverCaptures(const SessionRef& session);
  // Tells the page that a capture whose stop it heard of records again.
  void reportResumed(Session& session, TrackKind track);
  [[nodiscard]] static std::chrono::nanoseconds retryDelay(int attempt);
  void later(std::chrono::nanoseconds delay, std::function<void()> task);

  Dependencies dependencies_;
  EventQueue& events_;
  std::shared_ptr<SharedTimeline> timeline_ = std::make_shared<SharedTimeline>();
  std::shared_ptr<LevelMeter> micMeter_ = std::make_shared<LevelMeter>();
  std::shared_ptr<LevelMeter> systemMeter_ = std::make_shared<LevelMeter>();
  std::unique_ptr<SerialQueue> queue_;
  UnfairLock stateLock_;
  RecorderState currentState_ = RecorderState::idle;  // written on the queue under stateLock_
  SessionRef session_;                                // state queue only
  std::shared_ptr<tev::audio::AudioSystem> system_;   // state queue only
  std::shared_ptr<RecorderLiveLink> live_;            // state queue only
};

// The process's sound system (the one the process-wide recorder uses): the microphone permission,
// asked for when `request` is set (Linux answers authorized at once, as it has no per-application
// permission), and whether the default output is the built-in speaker. Without `request` the
// permission never waits for the sound server: until a connection is there it answers authorized
// and connects in the background.
[[nodiscard]] tev::audio::MicPermission processMicPermission(bool request);
[[nodiscard]] bool processOutputIsSpeakers();

// True when `dir` already holds a recording: a non-empty "segments.jsonl", or an ".m4a" entry in
// its "mic" or "system" subdirectory.
[[nodiscard]] bool holdsRecording(const std::filesystem::path& dir);

}  // namespace TevAudio
