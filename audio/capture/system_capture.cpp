#include "audio/capture/system_capture.h"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/capture/capture_log.h"
#include "audio/capture/ring_sink.h"
#include "audio/core/serial_queue.h"
#include "platform/audio/audio_clients.h"

namespace TevAudio {

namespace {
// How far up the process tree a playback stream's process is traced back to this one.
constexpr int kOwnAncestorLevels = 16;
// A stream that cannot be captured, or whose capture the server ended, is tried again after
// 0.5, 1, 2 and 4 s, as the microphone is; then it is left until it changes (moves, or a new
// stream takes its place).
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr int kRetries = 4;
// The server's endings of a stream's capture are counted since its last stretch of steady
// delivery: a capture that delivered this much before it was ended was not failing, so that a
// long call whose capture the server ends now and then is never given up for endings hours apart.
constexpr double kSteadySeconds = 30;

std::string describeStream(const tev::audio::PlaybackStream& stream) {
  return "the stream " + std::to_string(stream.id) + " of process " + std::to_string(stream.pid) +
         " on " + stream.output;
}
}  // namespace

// The captures of the playback streams, kept in step with the server's list on the follower's
// queue. Callbacks of the sound system hold it weakly and only queue work here.
class SystemCapture::Follower : public std::enable_shared_from_this<Follower> {
 public:
  Follower(tev::audio::AudioSystem& system, std::shared_ptr<TrackRecorder> track,
           std::function<void(const TevError&)> onStreamLeftOut)
      : system_(system), track_(std::move(track)), onStreamLeftOut_(std::move(onStreamLeftOut)) {}

  SerialQueue& queue() { return queue_; }

  // Any thread: the list of playback streams changed. Programs that play short sounds over and
  // over change it far faster than it can be read, so news that comes while a reading is queued
  // joins that reading: one reading after the news sees all of it, and the queue never holds
  // more than one (a stop waits for what is queued).
  void listChanged() {
    if (followQueued_.exchange(true)) return;
    queue_.async([weak = weak_from_this()] {
      if (const auto self = weak.lock()) {
        self->followQueued_ = false;
        self->follow();
      }
    });
  }

  // Queue. Opens a capture for every new playback stream of another process and ends those of
  // streams that ended or moved. A stream that cannot be captured is skipped and tried again
  // later.
  void follow() {
    if (stopped_) return;
    auto streams = system_.playbackStreams();
    if (!streams) {
      // The server did not answer: what it did not say has not ended. The captures go on, and
      // the next change of the list (or the connection's return) reads it again.
      spdlog::warn("system audio: cannot read the list of playback streams");
      return;
    }
    std::vector<tev::audio::PlaybackStream> listed;
    std::map<uint64_t, Owner> seen;
    for (auto& stream : *streams) {
      const bool own = ours(stream);
      seen[stream.id] = Owner{stream.pid, own};
      if (!own) listed.push_back(std::move(stream));
    }
    // Only the streams listed now are remembered: a recording sees a new stream for every sound a
    // program plays.
    owners_ = std::move(seen);
    const auto isListed = [&](const tev::audio::PlaybackStream& stream) {
      return std::find(listed.begin(), listed.end(), stream) != listed.end();
    };
    for (auto it = captures_.begin(); it != captures_.end();) {
      if (isListed(it->second.stream)) {
        ++it;
        continue;
      }
      // PipeWire may list a new stream before it knows its process, and name the process a
      // moment later: the same stream, on the same output, captured already. Closing and
      // opening its capture again would lose what it plays meanwhile.
      const tev::audio::PlaybackStream& captured = it->second.stream;
      const auto named = std::find_if(listed.begin(), listed.end(), [&](const auto& stream) {
        return captured.pid < 0 && stream.pid >= 0 && stream.id == captured.id &&
               stream.output == captured.output;
      });
      if (named != listed.end()) {
        it->second.stream = *named;
        ++it;
        continue;
      }
      close(it->second);
      it = captures_.erase(it);
    }
    std::erase_if(retries_, [&](const auto& entry) { return !isListed(entry.second.stream); });
    std::erase_if(endings_, [&](const auto& entry) { return !owners_.contains(entry.first); });
    for (const auto& stream : listed) {
      if (captures_.contains(stream.id) || retries_.contains(stream.id)) continue;
      auto opened = open(stream);
      // A stream that ended (or moved) since the listing is let go: the server's news of it
      // follows, and a stream that moved is captured where it went.
      if (opened || opened.error().gone) continue;
      retryLater(stream, 1, opened.error().error);
    }
  }

  // Queue: the server ended one capture (its stream ended or moved, or the server dropped it).
  // The report names the capture it belongs to: the server may give a new stream the id of one
  // that ended.
  void ended(uint64_t id, uint64_t serial) {
    const auto found = captures_.find(id);
    if (found == captures_.end() || found->second.serial != serial) return;
    const tev::audio::PlaybackStream stream = found->second.stream;
    const tev::audio::CaptureStats delivered = close(found->second);
    captures_.erase(found);
    if (static_cast<double>(delivered.framesDelivered) >= kSteadySeconds * kCaptureRate) {
      endings_.erase(id);
    }
    // Held back while the list is read: a stream that ended or moved is let go (or captured
    // where it went); one still listed as it was lost only its capture, which is opened again
    // after the back-off, so that a capture the server keeps ending cannot go round for ever.
    retries_[id] = Retry{stream, 0, false};
    follow();
    const auto held = retries_.find(id);
    if (held != retries_.end() && held->second.stream == stream && !held->second.givenUp &&
        held->second.attempt == 0) {
      retryLater(stream, ++endings_[id],
                 TevError{"system_audio_unavailable", "the server ended its capture"});
    }
  }

  // Queue: ends every capture; nothing is followed afterwards.
  void stopAll() {
    stopped_ = true;
    for (auto& [id, capture] : captures_) close(capture);
    captures_.clear();
    retries_.clear();
  }

 private:
  struct Capture {
    tev::audio::PlaybackStream stream;
    std::shared_ptr<CaptureRing> ring;
    std::unique_ptr<RingSink> sink;  // outlives the capture stream
    std::unique_ptr<tev::audio::CaptureStream> capture;
    uint64_t serial = 0;
    uint64_t startedNanos = 0;
  };

  struct Retry {
    tev::audio::PlaybackStream stream;
    int attempt = 0;  // the attempts that failed so far
    bool givenUp = false;
  };

  struct Owner {
    int32_t pid = -1;
    bool own = false;
  };

  // Queue: the attempt numbered `attempt` failed; the next comes after the back-off, unless the
  // attempts are spent.
  void retryLater(const tev::audio::PlaybackStream& stream, int attempt, const TevError& error) {
    Retry& retry = retries_[stream.id];
    retry.stream = stream;
    retry.attempt = attempt;
    if (attempt > kRetries) {
      retry.givenUp = true;
      spdlog::warn("system audio: left out {} after {} attempts: {}", describeStream(stream),
                   attempt, error.text());
      // Until it changes: a stream given up is not tried again, so this comes once for it.
      if (onStreamLeftOut_) {
        const std::string whose =
            stream.pid > 0 ? "process " + std::to_string(stream.pid) : "a program";
        onStreamLeftOut_(TevError{"system_stream_unavailable",
                                  "the sound of " + whose + " is left out: " + error.text()});
      }
      return;
    }
    const auto delay = kFirstRetry * (1 << (attempt - 1));
    spdlog::warn("system audio: cannot capture {} ({}); trying again in {} ms",
                 describeStream(stream), error.text(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
    queue_.asyncAfter(delay, [weak = weak_from_this(), id = stream.id, attempt] {
      if (const auto self = weak.lock()) self->retry(id, attempt);
    });
  }

  // Queue: the retry scheduled after the failure of attempt `attempt`.
  void retry(uint64_t id, int attempt) {
    const auto found = retries_.find(id);
    if (stopped_ || found == retries_.end() || found->second.givenUp ||
        found->second.attempt != attempt) {
      return;
    }
    const tev::audio::PlaybackStream stream = found->second.stream;
    retries_.erase(found);
    auto opened = open(stream);
    if (!opened && !opened.error().gone) retryLater(stream, attempt + 1, opened.error().error);
  }

  // This process and the processes it started; decided once per playback stream. The server may
  // give the id of a stream that ended to another program's new stream (PipeWire reuses its
  // ids), so a decision holds only for the process it was made for.
  bool ours(const tev::audio::PlaybackStream& stream) {
    if (const auto known = owners_.find(stream.id);
        known != owners_.end() && known->second.pid == stream.pid) {
      return known->second.own;
    }
    bool own = stream.pid > 0 && stream.pid == ownPid_;
    if (!own && stream.pid > 0) {
      if (!processes_) processes_ = tev::audio::createProcProcessTable();
      auto record = processes_->process(stream.pid);
      for (int level = 0; record && level < kOwnAncestorLevels && record->parentPid > 1; ++level) {
        if (record->parentPid == ownPid_) {
          own = true;
          break;
        }
        record = processes_->process(record->parentPid);
      }
    }
    return own;
  }

  struct OpenFailure {
    TevError error;
    bool gone = false;  // the stream or its output is no longer there
  };

  tl::expected<void, OpenFailure> open(const tev::audio::PlaybackStream& stream) {
    auto ring = track_->addInput();
    if (!ring) return {};
    auto opened = system_.openPlayback(stream, kCaptureRate);
    if (!opened) {
      track_->removeInput(ring);
      return tl::unexpected(
          OpenFailure{{"system_audio_unavailable",
                       "cannot capture the output device: " + tev::audio::describe(opened.error())},
                      opened.error().code == tev::audio::AudioErrorCode::NoDevice});
    }
    const uint64_t serial = ++serials_;
    Capture capture{stream, ring, std::make_unique<RingSink>(ring, TrackRecorder::kMixHoldSeconds),
                    std::move(*opened), serial};
    const auto started =
        capture.capture->start(*capture.sink, [weak = weak_from_this(), id = stream.id, serial] {
          if (const auto self = weak.lock()) {
            self->queue_.async([weak, id, serial] {
              if (const auto follower = weak.lock()) follower->ended(id, serial);
            });
          }
        });
    if (!started) {
      capture.capture.reset();
      track_->removeInput(ring);
      return tl::unexpected(
          OpenFailure{{"system_audio_unavailable",
                       "cannot start the output capture: " + tev::audio::describe(started.error())},
                      started.error().code == tev::audio::AudioErrorCode::NoDevice});
    }
    capture.startedNanos = tev::audio::hostNowNanos();
    captures_.emplace(stream.id, std::move(capture));
    return {};
  }

  // Answers what the capture delivered in all.
  tev::audio::CaptureStats close(Capture& capture) {
    capture.capture->stop();
    const tev::audio::CaptureStats stats = capture.capture->stats();
    logCaptureStats("system audio: capture of " + describeStream(capture.stream), stats,
                    kCaptureRate, capture.startedNanos);
    capture.capture.reset();
    track_->removeInput(capture.ring);
    return stats;
  }

  tev::audio::AudioSystem& system_;
  const std::shared_ptr<TrackRecorder> track_;
  const std::function<void(const TevError&)> onStreamLeftOut_;
  const int32_t ownPid_ = static_cast<int32_t>(::getpid());
  // Queue only.
  std::map<uint64_t, Capture> captures_;
  std::map<uint64_t, Retry> retries_;  // streams listed but not captured
  std::map<uint64_t, int> endings_;    // captures the server ended, per stream, since steady
  std::map<uint64_t, Owner> owners_;   // the streams of the last listing
  std::unique_ptr<tev::audio::ProcessTable> processes_;
  uint64_t serials_ = 0;
  bool stopped_ = false;
  std::atomic<bool> followQueued_{false};
  SerialQueue queue_{"ai.tevlumen.audio.system.streams"};  // last: its tasks use the above
};

SystemCapture::SystemCapture(tev::audio::AudioSystem& system, tev::audio::DeviceId outputDevice)
    : system_(system), outputDevice_(std::move(outputDevice)) {}

SystemCapture::~SystemCapture() { stop(); }

TevResult<void> SystemCapture::start(TrackRecorder& track, std::function<void()> onRateChange,
                                     std::function<void()> onFailure,
                                     std::function<void(const TevError&)> onStreamLeftOut) {
  if (follower_) return {};
  const double rate = kCaptureRate;
  if (!(rate >= kLowestRate)) {
    return tevFail("system_audio_unavailable", "invalid sample rate " + rateText(rate));
  }
  auto follower =
      std::make_shared<Follower>(system_, track.shared_from_this(), std::move(onStreamLeftOut));
  track.attachMixed(rate);
  streamsListener_ = system_.addListener(
      tev::audio::DeviceEventKind::PlaybackStreamsChanged, std::nullopt,
      [weak = std::weak_ptr<Follower>(follower)](const tev::audio::DeviceEvent&) {
        if (const auto self = weak.lock()) self->listChanged();
      });
  try {
    follower->queue().sync([&] { follower->follow(); });
  } catch (...) {
    // The sound system threw under the first reading: the caller retries the whole start, and
    // nothing of this one stays behind.
    if (streamsListener_) system_.removeListener(*streamsListener_);
    streamsListener_.reset();
    follower->queue().sync([&] { follower->stopAll(); });
    track.detach();
    throw;
  }
  sampleRate_ = rate;
  follower_ = std::move(follower);
  lostListener_ =
      system_.addListener(tev::audio::DeviceEventKind::SoundServerLost, std::nullopt,
                          [onFailure = std::move(onFailure)](const tev::audio::DeviceEvent&) {
                            if (onFailure) onFailure();
                          });

  // The reference stays what it was at the start: the recorder replaces the whole capture, and
  // this listener with it, when the rate moves.
  const double reference = system_.nominalSampleRate(outputDevice_).value_or(rate);
  if (rateListener_) system_.removeListener(*rateListener_);
  rateListener_ = system_.addListener(
      tev::audio::DeviceEventKind::OutputRateChanged, outputDevice_,
      [reference, onRateChange = std::move(onRateChange)](const tev::audio::DeviceEvent& event) {
        if (event.sampleRate > 0 && std::fabs(event.sampleRate - reference) > kRateTolerance &&
            onRateChange) {
          onRateChange();
        }
      });
  return {};
}

void SystemCapture::stop() {
  if (lostListener_) {
    system_.removeListener(*lostListener_);
    lostListener_.reset();
  }
  if (rateListener_) {
    system_.removeListener(*rateListener_);
    rateListener_.reset();
  }
  if (streamsListener_) {
    system_.removeListener(*streamsListener_);
    streamsListener_.reset();
  }
  if (follower_) {
    const auto follower = std::move(follower_);
    follower->queue().sync([&] { follower->stopAll(); });
  }
}

}  // namespace TevAudio
