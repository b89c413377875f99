#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/live/live_backend.h"
#include "audio/live/timing_records.h"
#include "platform/speech/speech.h"

namespace TevAudio {

// When the request that receives audio is ended before the next buffer: it took
// `maxRequestSeconds` of audio, its text reached `maxChars` characters, or it is at least
// `minSecondsBeforePauseRotation` old and the audio has been quiet for `pauseSeconds`.
struct RotationPolicy {
  double maxRequestSeconds = 50;
  double minSecondsBeforePauseRotation = 15;
  double pauseSeconds = 0.6;
  int64_t maxChars = 600;

  [[nodiscard]] bool shouldRotate(double ageSeconds, int64_t chars, double quietSeconds) const {
    return ageSeconds >= maxRequestSeconds || chars >= maxChars ||
           (ageSeconds >= minSecondsBeforePauseRotation && quietSeconds >= pauseSeconds);
  }
};

// The most recent fed samples (10 s at 16 kHz), to replay the audio that followed the last
// recognised word into the next request when the recognizer ends one on its own.
struct ReplayBuffer {
  double sampleRate = 16000;
  std::size_t capacity = 160000;
  std::vector<float> samples;
  double startLocal = 0;

  void append(const std::vector<float>& more, double localTime);
  struct Slice {
    std::vector<float> samples;
    double start = 0;
  };
  [[nodiscard]] Slice since(double local) const;
};

// The engine on the request recognizer: requests rotate at pauses and limits, a request's final
// result may come after the next one started, a request whose final never comes is settled
// with its last text 15 s after its audio ended, and errors reach the person at most every
// 30 s. All state lives on the scheduler's queue.
class RecognizerBackend final : public LiveBackend,
                                public std::enable_shared_from_this<RecognizerBackend> {
 public:
  static constexpr double kRetireSeconds = 15;
  static constexpr double kErrorReportInterval = 30;
  static constexpr double kFinishPollSeconds = 0.1;

  [[nodiscard]] static std::shared_ptr<RecognizerBackend> create(
      std::unique_ptr<tev::speech::Recognizer> recognizer,
      std::shared_ptr<LiveScheduler> scheduler);
  ~RecognizerBackend() override;

  void append(std::shared_ptr<const LiveAudioBuffer> buffer) override;
  void finish(double timeout, std::function<void()> completion) override;
  void cancel() override;

 private:
  struct Request {
    int64_t key = 0;
    double localStart = 0;
    std::shared_ptr<tev::speech::RecognitionTask> task;
    std::string lastText;
    double lastEnd = 0;
    bool done = false;
  };

  RecognizerBackend(std::unique_ptr<tev::speech::Recognizer> recognizer,
                    std::shared_ptr<LiveScheduler> scheduler);
  void appendOnQueue(const std::shared_ptr<const LiveAudioBuffer>& buffer);
  void startRequest(double localStart);
  void finishCurrent();
  void handleResult(const std::shared_ptr<Request>& request,
                    const std::optional<tev::speech::RecognitionResult>& result,
                    const std::optional<tev::speech::RecognitionError>& error);
  void finalize(const std::shared_ptr<Request>& request);
  void awaitRetiring(double deadline, std::function<void()> completion);

  std::unique_ptr<tev::speech::Recognizer> recognizer_;
  std::shared_ptr<LiveScheduler> scheduler_;
  RotationPolicy policy_;
  QuietTracker quiet_;
  ReplayBuffer replay_;
  double local_ = 0;
  int64_t nextKey_ = 0;
  std::shared_ptr<Request> current_;
  std::map<int64_t, std::shared_ptr<Request>> retiring_;
  bool finished_ = false;
  std::optional<double> lastErrorReport_;
};

}  // namespace TevAudio
