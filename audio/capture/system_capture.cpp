#include "audio/capture/system_capture.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/capture/ring_sink.h"
#include "audio/core/serial_queue.h"
#include "platform/audio/audio_clients.h"

namespace TevAudio {

namespace {
// How far up the process tree a playback stream's process is traced back to this one.
constexpr int kAncestorLevels = 16;
}  // namespace

// The captures of the playback streams, kept in step with the server's list on the follower's
// queue. Callbacks of the sound system hold it weakly and only queue work here.
class SystemCapture::Follower : public std::enable_shared_from_this<Follower> {
 public:
  Follower(tev::audio::AudioSystem& system, std::shared_ptr<TrackRecorder> track)
      : system_(system), track_(std::move(track)) {}

  SerialQueue& queue() { return queue_; }

  // Queue. Opens a capture for every new playback stream of another process and ends those of
  // streams that ended or moved. With `strict`, a stream that cannot be captured fails the call.
  TevResult<void> follow(bool strict) {
    if (stopped_) return {};
    std::vector<tev::audio::PlaybackStream> listed;
    std::map<uint64_t, Owner> seen;
    for (auto& stream : system_.playbackStreams()) {
      const bool own = ours(stream);
      seen[stream.id] = Owner{stream.pid, own};
      if (!own) listed.push_back(std::move(stream));
    }
    // Only the streams listed now are remembered: a recording sees a new stream for every sound a
    // program plays.
    owners_ = std::move(seen);
    for (auto it = captures_.begin(); it != captures_.end();) {
      const bool kept =
          !it->second.ended && std::any_of(listed.begin(), listed.end(),
                                           [&](auto& s) { return s == it->second.stream; });
      if (kept) {
        ++it;
        continue;
      }
      if (it->second.ended) failed_[it->first] = it->second.stream;
      close(it->second);
      it = captures_.erase(it);
    }
    std::map<uint64_t, tev::audio::PlaybackStream> stillFailed;
    for (const auto& stream : listed) {
      if (captures_.contains(stream.id)) continue;
      // A capture that the server ended while its stream stayed where it was is not reopened
      // until the stream changes: reopening at once could go round for ever.
      if (const auto failed = failed_.find(stream.id);
          failed != failed_.end() && failed->second == stream) {
        stillFailed.insert(*failed);
        continue;
      }
      auto opened = open(stream);
      if (!opened && strict) return opened;
    }
    failed_ = std::move(stillFailed);
    return {};
  }

  // Queue: the server ended the capture of one stream (it ended or moved).
  void ended(uint64_t id) {
    if (const auto found = captures_.find(id); found != captures_.end()) {
      found->second.ended = true;
      (void)follow(false);
    }
  }

  // Queue: ends every capture; nothing is followed afterwards.
  void stopAll() {
    stopped_ = true;
    for (auto& [id, capture] : captures_) close(capture);
    captures_.clear();
  }

 private:
  struct Capture {
    tev::audio::PlaybackStream stream;
    std::shared_ptr<CaptureRing> ring;
    std::unique_ptr<RingSink> sink;  // outlives the capture stream
    std::unique_ptr<tev::audio::CaptureStream> capture;
    bool ended = false;
  };

  struct Owner {
    int32_t pid = -1;
    bool own = false;
  };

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
      for (int level = 0; record && level < kAncestorLevels && record->parentPid > 1; ++level) {
        if (record->parentPid == ownPid_) {
          own = true;
          break;
        }
        record = processes_->process(record->parentPid);
      }
    }
    return own;
  }

  TevResult<void> open(const tev::audio::PlaybackStream& stream) {
    auto ring = track_->addInput();
    if (!ring) return {};
    auto opened = system_.openPlayback(stream, kCaptureRate);
    if (!opened) {
      track_->removeInput(ring);
      return tevFail("system_audio_unavailable",
                     "cannot capture the output device: " + tev::audio::describe(opened.error()));
    }
    Capture capture{stream, ring, std::make_unique<RingSink>(ring), std::move(*opened), false};
    const auto started =
        capture.capture->start(*capture.sink, [weak = weak_from_this(), id = stream.id] {
          if (const auto self = weak.lock()) {
            self->queue_.async([weak, id] {
              if (const auto follower = weak.lock()) follower->ended(id);
            });
          }
        });
    if (!started) {
      capture.capture.reset();
      track_->removeInput(ring);
      return tevFail("system_audio_unavailable",
                     "cannot start the output capture: " + tev::audio::describe(started.error()));
    }
    captures_.emplace(stream.id, std::move(capture));
    return {};
  }

  void close(Capture& capture) {
    capture.capture->stop();
    capture.capture.reset();
    track_->removeInput(capture.ring);
  }

  tev::audio::AudioSystem& system_;
  const std::shared_ptr<TrackRecorder> track_;
  const int32_t ownPid_ = static_cast<int32_t>(::getpid());
  // Queue only.
  std::map<uint64_t, Capture> captures_;
  std::map<uint64_t, tev::audio::PlaybackStream> failed_;
  std::map<uint64_t, Owner> owners_;  // the streams of the last listing
  std::unique_ptr<tev::audio::ProcessTable> processes_;
  bool stopped_ = false;
  SerialQueue queue_{"ai.tevlumen.audio.system.streams"};  // last: its tasks use the above
};

SystemCapture::SystemCapture(tev::audio::AudioSystem& system, tev::audio::DeviceId outputDevice)
    : system_(system), outputDevice_(std::move(outputDevice)) {}

SystemCapture::~SystemCapture() { stop(); }

TevResult<void> SystemCapture::start(TrackRecorder& track, std::function<void()> onRateChange,
                                     std::function<void()> onFailure) {
  if (follower_) return {};
  const double rate = kCaptureRate;
  if (!(rate >= kLowestRate)) {
    return tevFail("system_audio_unavailable", "invalid sample rate " + rateText(rate));
  }
  auto follower = std::make_shared<Follower>(system_, track.shared_from_this());
  track.attachMixed(rate);
  streamsListener_ = system_.addListener(
      tev::audio::DeviceEventKind::PlaybackStreamsChanged, std::nullopt,
      [weak = std::weak_ptr<Follower>(follower)](const tev::audio::DeviceEvent&) {
        if (const auto self = weak.lock()) {
          self->queue().async([weak] {
            if (const auto follower = weak.lock()) (void)follower->follow(false);
          });
        }
      });
  TevResult<void> first;
  follower->queue().sync([&] { first = follower->follow(true); });
  if (!first) {
    if (streamsListener_) system_.removeListener(*streamsListener_);
    streamsListener_.reset();
    follower->queue().sync([&] { follower->stopAll(); });
    track.detach();
    return first;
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
