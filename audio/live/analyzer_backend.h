#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/live/live_backend.h"
#include "platform/speech/speech.h"

namespace TevAudio {

// The engine on the continuous analyzer: one stream for the whole track; every result until a
// final shares a key, and the key grows after each final.
class AnalyzerBackend final : public LiveBackend,
                              public std::enable_shared_from_this<AnalyzerBackend> {
 public:
  using StreamFactory =
      std::function<std::unique_ptr<tev::speech::AnalyzerStream>(tev::speech::AnalyzerCallbacks)>;

  // `scheduler` runs the finish time-out and releases the engine off the stream's thread.
  [[nodiscard]] static std::shared_ptr<AnalyzerBackend> start(
      const StreamFactory& factory, std::shared_ptr<LiveScheduler> scheduler);
  ~AnalyzerBackend() override;

  // Live track's queue: converts to 16-bit samples; dropped after finish or cancel.
  void append(std::shared_ptr<const LiveAudioBuffer> buffer) override;
  // The stream gets up to `timeout` (at least 0.1 s) to decode what it has, then is cut short;
  // completion follows the stream's end, so every result comes before it.
  void finish(double timeout, std::function<void()> completion) override;
  void cancel() override;

  // The times of one result: the span of its words' times, else its own range; a bound that is
  // not finite becomes 0.
  [[nodiscard]] static std::pair<double, double> resultTimes(
      const tev::speech::AnalyzerResult& result);

 private:
  explicit AnalyzerBackend(std::shared_ptr<LiveScheduler> scheduler);
  void onResult(const tev::speech::AnalyzerResult& result);
  void onEnd(tev::speech::AnalyzerCallbacks::End how, const std::string& message);

  std::shared_ptr<LiveScheduler> scheduler_;
  std::unique_ptr<tev::speech::AnalyzerStream> stream_;
  int64_t key_ = 0;  // the stream's thread only
  std::mutex mutex_;
  bool ended_ = false;        // finish or cancel was called
  bool streamEnded_ = false;  // on_end arrived
  std::function<void()> completion_;
};

}  // namespace TevAudio
