#include "audio/live/recognizer_backend.h"

#include <cmath>

#include "audio/live/transcript_assembler.h"

namespace TevAudio {

namespace {

constexpr double kRate = 16000;

double levelDb(const std::vector<float>& samples) {
  if (samples.empty()) return -200;
  float sum = 0;
  for (const float s : samples) sum += s * s;
  const float mean = sum / static_cast<float>(samples.size());
  return mean > 0 ? 10 * std::log10(static_cast<double>(mean)) : -200;
}

}  // namespace

void ReplayBuffer::append(const std::vector<float>& more, double localTime) {
  if (samples.empty()) startLocal = localTime;
  samples.insert(samples.end(), more.begin(), more.end());
  if (samples.size() > capacity) {
    const std::size_t excess = samples.size() - capacity;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(excess));
    startLocal += static_cast<double>(excess) / sampleRate;
  }
}

ReplayBuffer::Slice ReplayBuffer::since(double local) const {
  const double index = std::max(std::round((local - startLocal) * sampleRate), 0.0);
  if (index < static_cast<double>(samples.size())) {
    const auto from = static_cast<std::size_t>(index);
    return {std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()),
            startLocal + static_cast<double>(from) / sampleRate};
  }
  return {{}, startLocal + static_cast<double>(samples.size()) / sampleRate};
}

std::shared_ptr<RecognizerBackend> RecognizerBackend::create(
    std::unique_ptr<tev::speech::Recognizer> recognizer, std::shared_ptr<LiveScheduler> scheduler) {
  if (!recognizer || !scheduler) return nullptr;
  return std::shared_ptr<RecognizerBackend>(
      new RecognizerBackend(std::move(recognizer), std::move(scheduler)));
}

RecognizerBackend::RecognizerBackend(std::unique_ptr<tev::speech::Recognizer> recognizer,
                                     std::shared_ptr<LiveScheduler> scheduler)
    : recognizer_(std::move(recognizer)), scheduler_(std::move(scheduler)) {}

RecognizerBackend::~RecognizerBackend() {
  if (current_ && current_->task) current_->task->cancel();
  for (auto& [key, request] : retiring_) {
    if (request->task) request->task->cancel();
  }
}

void RecognizerBackend::append(std::shared_ptr<const LiveAudioBuffer> buffer) {
  if (!buffer || buffer->empty()) return;
  scheduler_->async([weak = weak_from_this(), buffer = std::move(buffer)] {
    if (auto self = weak.lock()) self->appendOnQueue(buffer);
  });
}

void RecognizerBackend::appendOnQueue(const std::shared_ptr<const LiveAudioBuffer>& buffer) {
  if (finished_) return;
  const double seconds = static_cast<double>(buffer->size()) / kRate;
  quiet_.update(levelDb(*buffer), seconds);
  if (current_ && policy_.shouldRotate(local_ - current_->localStart,
                                       graphemeCount(current_->lastText), quiet_.quietSeconds)) {
    finishCurrent();
  }
  if (!current_) startRequest(local_);
  current_->task->append(*buffer);
  replay_.append(*buffer, local_);
  local_ += seconds;
}

void RecognizerBackend::startRequest(double localStart) {
  auto request = std::make_shared<Request>();
  request->key = nextKey_++;
  request->localStart = localStart;
  request->lastEnd = localStart;
  std::weak_ptr<Request> weakRequest = request;
  request->task =
      recognizer_->start_task([weak = weak_from_this(), weakRequest, scheduler = scheduler_](
                                  const tev::speech::RecognitionResult* result,
                                  const tev::speech::RecognitionError* error) {
        std::optional<tev::speech::RecognitionResult> r;
        std::optional<tev::speech::RecognitionError> e;
        if (result) r = *result;
        if (error) e = *error;
        scheduler->async([weak, weakRequest, r = std::move(r), e = std::move(e)] {
          auto self = weak.lock();
          auto request = weakRequest.lock();
          if (self && request) self->handleResult(request, r, e);
        });
      });
  current_ = std::move(request);
}

void RecognizerBackend::finishCurrent() {
  if (!current_) return;
  auto request = std::move(current_);
  current_.reset();
  quiet_.quietSeconds = 0;
  request->task->end_audio();
  retiring_[request->key] = request;
  scheduler_->after(kRetireSeconds, [weak = weak_from_this(), key = request->key] {
    auto self = weak.lock();
    if (!self) return;
    const auto it = self->retiring_.find(key);
    if (it == self->retiring_.end()) return;
    auto retired = it->second;
    self->retiring_.erase(it);
    retired->task->cancel();
    self->finalize(retired);
  });
}

void RecognizerBackend::handleResult(const std::shared_ptr<Request>& request,
                                     const std::optional<tev::speech::RecognitionResult>& result,
                                     const std::optional<tev::speech::RecognitionError>& error) {
  if (request->done) return;
  const bool isCurrent = request == current_;
  if (result) {
    const auto& transcription = result->best_transcription;
    double start = request->localStart;
    double end = isCurrent ? std::max(request->lastEnd, local_) : request->lastEnd;
    const auto& segments = transcription.segments;
    if (!segments.empty() && segments.back().timestamp + segments.back().duration > 0) {
      start = request->localStart + segments.front().timestamp;
      end = request->localStart + segments.back().timestamp + segments.back().duration;
    }
    request->lastText = transcription.formatted_string;
    request->lastEnd = end;
    deliver({request->key, transcription.formatted_string, start, end, result->is_final});
    if (result->is_final) {
      request->done = true;
      retiring_.erase(request->key);
      if (isCurrent) {
        current_.reset();
        // The recognizer ended the request itself: what followed its last word goes again to
        // a new request so that it is not lost.
        ReplayBuffer::Slice replayed = replay_.since(end);
        if (!finished_ && !replayed.samples.empty()) {
          startRequest(replayed.start);
          current_->task->append(replayed.samples);
        }
      }
    }
    return;
  }
  if (!error) return;
  finalize(request);
  if (isCurrent) current_.reset();
  const double now = scheduler_->now();
  if (!lastErrorReport_ || now - *lastErrorReport_ > kErrorReportInterval) {
    lastErrorReport_ = now;
    report("speech recognizer: " + error->description + " (" + error->domain + " " +
           std::to_string(error->code) + ")");
  }
}

void RecognizerBackend::finalize(const std::shared_ptr<Request>& request) {
  if (request->done) return;
  request->done = true;
  retiring_.erase(request->key);
  deliver({request->key, request->lastText, request->localStart, request->lastEnd, true});
}

void RecognizerBackend::finish(double timeout, std::function<void()> completion) {
  scheduler_->async([self = shared_from_this(), timeout, completion = std::move(completion)] {
    self->finished_ = true;
    self->finishCurrent();
    self->awaitRetiring(self->scheduler_->now() + timeout, completion);
  });
}

void RecognizerBackend::awaitRetiring(double deadline, std::function<void()> completion) {
  if (!retiring_.empty() && scheduler_->now() < deadline) {
    scheduler_->after(kFinishPollSeconds,
                      [self = shared_from_this(), deadline, completion = std::move(completion)] {
                        self->awaitRetiring(deadline, completion);
                      });
    return;
  }
  auto left = std::move(retiring_);
  retiring_.clear();
  for (auto& [key, request] : left) {
    request->task->cancel();
    if (!request->done) {
      request->done = true;
      deliver({request->key, request->lastText, request->localStart, request->lastEnd, true});
    }
  }
  completion();
}

void RecognizerBackend::cancel() {
  scheduler_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->finished_ = true;
    if (self->current_) self->current_->task->cancel();
    for (auto& [key, request] : self->retiring_) request->task->cancel();
    self->current_.reset();
    self->retiring_.clear();
  });
}

}  // namespace TevAudio
