#include "audio/live/live_track.h"

#include <cmath>

#include "audio/core/media_access.h"

namespace TevAudio {

namespace {
constexpr std::size_t kMaxFeedPieces = 512;
constexpr std::size_t kMaxActivityIntervals = 2048;
constexpr double kKeepSeconds = 600;
}  // namespace

double bufferLevelDb(const LiveAudioBuffer& buffer) {
  if (buffer.empty()) return -200;
  double sum = 0;
  for (const float s : buffer) sum += static_cast<double>(s) * s;
  const double mean = sum / static_cast<double>(buffer.size());
  return mean > 0 ? 10 * std::log10(mean) : -200;
}

std::shared_ptr<LiveTrack> LiveTrack::create(Settings settings) {
  if (settings.track.empty() || !(settings.maxPendingSeconds > 0)) return nullptr;
  if (!settings.events) settings.events = &EventQueue::shared();
  if (!settings.media) settings.media = defaultMedia();
  return std::shared_ptr<LiveTrack>(new LiveTrack(std::move(settings)));
}

LiveTrack::LiveTrack(Settings settings)
    : track_(std::move(settings.track)),
      run_(settings.run),
      events_(settings.events),
      maxPendingFrames_(static_cast<int64_t>(kTargetRate * settings.maxPendingSeconds)),
      media_(std::move(settings.media)),
      queue_(std::make_unique<SerialQueue>("ai.tevlumen.live." + track_)),
      assembler_(track_, kMaxChars, run_) {}

LiveTrack::~LiveTrack() = default;

std::shared_ptr<const LiveAudioBuffer> LiveTrack::convert(const float* samples, int64_t count,
                                                          double sampleRate) {
  if (count <= 0 || !(sampleRate > 0)) return nullptr;
  if (sampleRate == kTargetRate) {
    return std::make_shared<LiveAudioBuffer>(samples, samples + count);
  }
  if (!converter_ || converterRate_ != sampleRate) {
    converter_.reset();
    if (!media_) return nullptr;
    auto made = media_->createResampler({sampleRate, static_cast<int>(kTargetRate), 1});
    if (!made) return nullptr;  // tried again with the next block
    converter_ = std::move(*made);
    converterRate_ = sampleRate;
  }
  auto out = std::make_shared<LiveAudioBuffer>(
      static_cast<std::size_t>(converter_->maxOutputFrames(count)));
  // The converter keeps its filter history from block to block.
  const auto done = converter_->process({samples, static_cast<std::size_t>(count)}, *out);
  if (!done || *done == 0) return nullptr;
  out->resize(*done);
  return out;
}

void LiveTrack::append(std::shared_ptr<const LiveAudioBuffer> buffer, double recordingTime) {
  process(std::move(buffer), false, recordingTime);
}

void LiveTrack::markDiscontinuity() {
  converter_.reset();
  converterRate_ = 0;
  gate_ = SilenceGate{};
  // One second of silence tells the engine that the speech before it ended; on the feed
  // timeline it is a frozen piece at the instant the audio stopped.
  auto gap = std::make_shared<const LiveAudioBuffer>(static_cast<std::size_t>(kTargetRate), 0.0f);
  queue_->async([self = shared_from_this(), gap] { self->process(gap, true, 0); });
}

void LiveTrack::process(std::shared_ptr<const LiveAudioBuffer> buffer, bool gap,
                        double timelineSeconds) {
  if (finished_ || !buffer || buffer->empty()) return;
  if (backend_) {
    feed(buffer, gap, timelineSeconds);
    return;
  }
  pendingFrames_ += static_cast<int64_t>(buffer->size());
  pending_.push_back({std::move(buffer), timelineSeconds, gap});
  while (pendingFrames_ > maxPendingFrames_ && !pending_.empty()) {
    pendingFrames_ -= static_cast<int64_t>(pending_.front().buffer->size());
    pending_.pop_front();
  }
}

void LiveTrack::connectBackend(const std::shared_ptr<LiveBackend>& backend,
                               const std::shared_ptr<LiveTrack>& track) {
  std::weak_ptr<LiveTrack> weak = track;
  backend->setHandlers(
      [weak](const LiveResult& result) {
        if (auto self = weak.lock()) {
          self->queue_->async([self, result] { self->emitResults(result); });
        }
      },
      [weak](const std::string& message) {
        if (auto self = weak.lock()) {
          self->queue_->async([self, message] {
            if (self->onError) self->onError(message);
          });
        }
      });
  track->queue_->async([track, backend] { track->attach(backend); });
}

void LiveTrack::attach(std::shared_ptr<LiveBackend> backend) {
  if (finished_) {
    backend->cancel();
    return;
  }
  backend_ = std::move(backend);
  auto taken = std::move(pending_);
  pending_.clear();
  pendingFrames_ = 0;
  for (auto& entry : taken) feed(entry.buffer, entry.gap, entry.timelineSeconds);
}

void LiveTrack::feed(const std::shared_ptr<const LiveAudioBuffer>& buffer, bool gap,
                     double timelineSeconds) {
  const double seconds = static_cast<double>(buffer->size()) / kTargetRate;
  const double start = feed_.localEnd();
  bool active = false;
  if (!gap) {
    levels_.update(bufferLevelDb(*buffer), seconds);
    active = !levels_.lastWasQuiet;
  }
  activity_.record(active, start, seconds);
  if (gap) {
    feed_.appendGap(seconds);
  } else {
    feed_.append(seconds, timelineSeconds);
  }
  if (feed_.pieces().size() > kMaxFeedPieces ||
      activity_.intervals().size() > kMaxActivityIntervals) {
    feed_.prune(kKeepSeconds);
    activity_.prune(feed_.localEnd() - kKeepSeconds);
  }
  backend_->append(buffer);
}

void LiveTrack::finish(double timeout, std::function<void()> completion) {
  finished_ = true;
  pending_.clear();
  pendingFrames_ = 0;
  if (!backend_) {
    completion();
    return;
  }
  // The backend stays set: results that arrive while it finishes still become events.
  backend_->finish(timeout, [self = shared_from_this(), completion = std::move(completion)] {
    self->queue_->async(completion);
  });
}

void LiveTrack::emitResults(const LiveResult& result) {
  const double to = std::max(result.localStart, result.localEnd);
  const double first = activity_.firstActive(result.localStart, to).value_or(result.localStart);
  const double start = feed_.map(first);
  const double end = feed_.map(to);
  for (const TranscriptEvent& event :
       assembler_.accept(result.key, result.text, result.isFinal, start, end)) {
    std::string json = event.json();
    std::string key = event.coalescingKey();
    auto& lock = events_->lockRef();
    lock.lock();
    events_->push(std::move(json), std::move(key));
    lock.unlock();
  }
}

}  // namespace TevAudio
