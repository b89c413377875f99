#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/core/event_queue.h"
#include "audio/core/serial_queue.h"
#include "audio/core/track_recorder.h"
#include "audio/core/unfair_lock.h"
#include "audio/live/live_backend.h"
#include "audio/live/live_track.h"
#include "platform/base/result.h"
#include "platform/speech/speech.h"

namespace TevAudio {

enum class LiveState : int32_t { off = 0, starting = 1, listening = 2, unavailable = 3 };

enum class LiveEngine { speechAnalyzer, sfSpeechRecognizer };
[[nodiscard]] const char* liveEngineRawValue(LiveEngine engine);

// The engine and locale of a live transcription. Plans are equal when engine and locale are.
struct LivePlan {
  LiveEngine engine = LiveEngine::speechAnalyzer;
  std::string locale;
  tev::speech::SpeechModel model;
  bool operator==(const LivePlan& other) const {
    return engine == other.engine && locale == other.locale;
  }
};

struct LiveStartFailure {
  std::string code;  // "unavailable" or "error"
  std::string message;
};

// What the controller asks of the machine: the plan for a locale and an engine for a plan.
class LiveEngines {
 public:
  virtual ~LiveEngines() = default;
  // The locale given, or the system's when none; none when no model speaks it.
  [[nodiscard]] virtual std::optional<LivePlan> resolve(
      const std::optional<std::string>& locale) = 0;
  // The controller's starter queue; may block while the plan's speech model loads. Fails with
  // "unavailable" when the model is not installed (any more) and with "error" when it cannot be
  // loaded.
  [[nodiscard]] virtual tev::Result<std::shared_ptr<LiveBackend>, LiveStartFailure> make(
      const LivePlan& plan) = 0;
};

inline constexpr const char* kSystemModelRoot = "/usr/share/pocketsphinx/model";

// The speech models under `modelRoot` on both speech layers, looked up again at every resolve and
// every engine start. TEV_LIVE_ENGINE=recognizer|analyzer forces an engine; otherwise the
// analyzer, which serves every model of the catalog.
[[nodiscard]] std::unique_ptr<LiveEngines> makeSystemLiveEngines(
    const std::filesystem::path& modelRoot = kSystemModelRoot);

// Switches live transcription on and off, follows the running recording's track writers, makes
// one live track per writer, connects each to an engine and reports "live" events. One serial
// control queue owns every change; `lock` guards only the state and the cached plan, which the
// C entry points read without the queue.
class LiveTranscription : public std::enable_shared_from_this<LiveTranscription> {
 public:
  static constexpr double kFinishSeconds = 3.0;

  // The process-wide controller, made on first use with the system's engines.
  static LiveTranscription& shared();
  [[nodiscard]] static std::shared_ptr<LiveTranscription> create(
      std::unique_ptr<LiveEngines> engines, EventQueue* events,
      std::shared_ptr<tev::media::Media> media = nullptr);
  ~LiveTranscription();

  // Bodies of the C entry points; caller's thread.
  [[nodiscard]] int32_t setEnabledText(int32_t enabled, const char* locale);
  [[nodiscard]] int32_t setEnabled(bool enabled, const std::optional<std::string>& locale);
  [[nodiscard]] int32_t permissionStatus();
  [[nodiscard]] LiveState state();

  // Recorder hooks, on the recorder's state queue; both return at once. The writers are kept
  // alive until live transcription's last call on their queues has returned.
  void attachRecorders(std::vector<std::shared_ptr<TrackRecorder>> recorders);
  void recordingStopped();

  // Runs every task queued on the control queue so far (tests, shutdown).
  void flushControl();

 private:
  LiveTranscription(std::unique_ptr<LiveEngines> engines, EventQueue* events,
                    std::shared_ptr<tev::media::Media> media);
  void disable();
  void applyPlan(const LivePlan& plan);
  void startTracks();
  void stopTracks(bool emitStopped);
  void startFailure(const LiveStartFailure& failure, int64_t generation);
  void emitStarted(const LivePlan& plan, int64_t generation);
  void setState(LiveState state);
  static void setSink(const std::shared_ptr<TrackRecorder>& writer,
                      std::shared_ptr<LiveAudioSink> sink);

  std::unique_ptr<LiveEngines> engines_;
  EventQueue* events_;
  std::shared_ptr<tev::media::Media> media_;
  SerialQueue control_{"ai.tevlumen.live.control"};
  // Makes the engines of a start (loading their models) off the control queue.
  SerialQueue starter_{"ai.tevlumen.live.starter"};

  UnfairLock lock_;
  LiveState currentState_ = LiveState::off;
  std::optional<LivePlan> cachedPlan_;

  // Control queue.
  bool enabled_ = false;
  std::optional<LivePlan> plan_;
  std::vector<std::shared_ptr<TrackRecorder>> recorders_;
  std::vector<std::shared_ptr<LiveTrack>> tracks_;
  int64_t generation_ = 0;
};

}  // namespace TevAudio
