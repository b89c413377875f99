#include "audio/live/analyzer_backend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace TevAudio {

namespace {
constexpr double kMinFinishSeconds = 0.1;
}

std::shared_ptr<AnalyzerBackend> AnalyzerBackend::start(const StreamFactory& factory,
                                                        std::shared_ptr<LiveScheduler> scheduler) {
  if (!factory || !scheduler) return nullptr;
  auto backend = std::shared_ptr<AnalyzerBackend>(new AnalyzerBackend(scheduler));
  std::weak_ptr<AnalyzerBackend> weak = backend;
  // The callbacks hold the engine weakly; when one of them holds the last reference, the engine
  // is released on the scheduler, because the stream's destructor waits for its own thread.
  auto withEngine = [weak, scheduler](auto&& body) {
    if (auto self = weak.lock()) {
      body(*self);
      scheduler->async([keep = std::move(self)] {});
    }
  };
  tev::speech::AnalyzerCallbacks callbacks;
  callbacks.on_result = [withEngine](const tev::speech::AnalyzerResult& result) {
    withEngine([&](AnalyzerBackend& self) { self.onResult(result); });
  };
  callbacks.on_end = [withEngine](tev::speech::AnalyzerCallbacks::End how,
                                  const std::string& message) {
    withEngine([&](AnalyzerBackend& self) { self.onEnd(how, message); });
  };
  backend->stream_ = factory(std::move(callbacks));
  if (!backend->stream_) return nullptr;
  return backend;
}

AnalyzerBackend::AnalyzerBackend(std::shared_ptr<LiveScheduler> scheduler)
    : scheduler_(std::move(scheduler)) {}

AnalyzerBackend::~AnalyzerBackend() = default;

std::pair<double, double> AnalyzerBackend::resultTimes(const tev::speech::AnalyzerResult& result) {
  double start = std::numeric_limits<double>::infinity();
  double end = -std::numeric_limits<double>::infinity();
  bool any = false;
  for (const auto& run : result.runs) {
    const double runEnd = run.timestamp + run.duration;
    if (!std::isfinite(run.timestamp) || !std::isfinite(runEnd)) continue;
    start = std::min(start, run.timestamp);
    end = std::max(end, runEnd);
    any = true;
  }
  if (!any || end < start) {
    start = result.range_start;
    end = result.range_end;
  }
  return {std::isfinite(start) ? start : 0, std::isfinite(end) ? end : 0};
}

void AnalyzerBackend::onResult(const tev::speech::AnalyzerResult& result) {
  const auto [start, end] = resultTimes(result);
  deliver({key_, result.text, start, end, result.is_final});
  if (result.is_final) ++key_;
}

void AnalyzerBackend::onEnd(tev::speech::AnalyzerCallbacks::End how, const std::string& message) {
  if (how == tev::speech::AnalyzerCallbacks::End::Failed) report("speech analyzer: " + message);
  std::function<void()> completion;
  {
    const std::lock_guard lock(mutex_);
    streamEnded_ = true;
    completion = std::move(completion_);
    completion_ = nullptr;
  }
  if (completion) completion();
}

void AnalyzerBackend::append(std::shared_ptr<const LiveAudioBuffer> buffer) {
  {
    const std::lock_guard lock(mutex_);
    if (ended_) return;
  }
  if (!buffer || buffer->empty()) return;
  std::vector<int16_t> pcm(buffer->size());
  std::transform(buffer->begin(), buffer->end(), pcm.begin(), [](float s) {
    const float clamped = std::clamp(std::isnan(s) ? 0.0f : s, -1.0f, 1.0f);
    return static_cast<int16_t>(std::lrint(clamped * 32767.0f));
  });
  stream_->append(pcm);
}

void AnalyzerBackend::finish(double timeout, std::function<void()> completion) {
  bool alreadyEnded = false;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    alreadyEnded = streamEnded_;
    if (!alreadyEnded) completion_ = std::move(completion);
  }
  if (alreadyEnded) {
    if (completion) completion();
    return;
  }
  stream_->finish_input();
  scheduler_->after(std::max(timeout, kMinFinishSeconds), [self = shared_from_this()] {
    bool open = false;
    {
      const std::lock_guard lock(self->mutex_);
      open = !self->streamEnded_;
    }
    // Cut short: on_end(Cancelled) follows and calls the completion.
    if (open) self->stream_->cancel();
  });
}

void AnalyzerBackend::cancel() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  stream_->cancel();
}

}  // namespace TevAudio
