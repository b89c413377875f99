#include "audio/core/track_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "audio/core/host_time.h"
#include "audio/core/media_access.h"

namespace TevAudio {

namespace {

constexpr double kRateTolerance = 0.5;    // Hz from 48 kHz written without a converter
constexpr double kJitterSeconds = 0.1;    // mark offsets the output clock simply follows
constexpr double kShortGapSeconds = 5.0;  // gaps filled with silence; longer ones restart
constexpr double kSilenceHintSeconds = 10.0;
// How fast the usual lag of a capture's deliveries after its stamps is let up, seconds a second.
constexpr double kLiveLevelRise = 0.02;
constexpr double kRingSeconds = 10.0;
constexpr auto kDrainPeriod = std::chrono::milliseconds(100);

// The system track records every other application's playback on every output device; nothing
// but exact zeros there means nothing plays, or it plays muted inside the application.
constexpr const char* kSilentSystemMessage =
    "No audio from other apps for 10 s. Check that the call is playing and not muted.";

int64_t roundHalfAway(double value) { return std::llround(value); }

std::string relativePathFor(TrackKind track, int64_t index) {
  char number[32];
  std::snprintf(number, sizeof number, "%06ld", static_cast<long>(index));
  return std::string(trackName(track)) + "/" + number + ".m4a";
}

bool allZero(const float* samples, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (!(samples[i] == 0.0f)) {  // a NaN counts as sound
      return false;
    }
  }
  return true;
}

// Runs one media call that answers Result<T, MediaError> and may still throw (allocation). The
// error is the text an event message shows: the media error's own description, or for an
// escaped exception the module's "cpp_exception: <step>: ..." form.
template <class T, class Call>
tev::Result<T, std::string> mediaStep(std::string_view step, Call&& call) {
  try {
    auto result = call();
    if (!result) {
      return tev::fail(tev::media::describe(result.error()));
    }
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  } catch (...) {
    return tev::fail(TevError{
        "cpp_exception", std::string(step) + ": " + describeException(std::current_exception())}
                         .text());
  }
}

}  // namespace

std::string_view trackName(TrackKind track) { return track == TrackKind::mic ? "mic" : "system"; }

TrackRecorder::TrackRecorder(Settings settings)
    : track_(settings.track),
      sessionDir_(settings.sessionDir),
      trackDir_(settings.sessionDir / std::string(trackName(settings.track))),
      segmentFrames_(
          std::max<int64_t>(1024, static_cast<int64_t>(settings.segmentSeconds * kSegmentRate))),
      manifest_(std::move(settings.manifest)),
      timeline_(settings.timeline ? std::move(settings.timeline)
                                  : std::make_shared<SharedTimeline>()),
      events_(settings.events != nullptr ? *settings.events : EventQueue::shared()),
      meter_(std::move(settings.meter)),
      silence_(settings.silence),
      media_(settings.media ? std::move(settings.media) : defaultMedia()),
      drainBuffer_(kDrainCapacity, 0.0f),
      zeros_(kPieceFrames, 0.0f),
      stretcher_(kMaxStampSlew) {
  marks_.reserve(CaptureRing::kMarkCapacity);
  liveMarks_.reserve(CaptureRing::kMarkCapacity);
  liveLate_.reserve(CaptureRing::kMarkCapacity);
}

TevResult<std::shared_ptr<TrackRecorder>> TrackRecorder::create(Settings settings) {
  const DrainTimer timer = settings.timer;
  std::shared_ptr<TrackRecorder> writer(new TrackRecorder(std::move(settings)));
  if (auto made = ensureDirectory(writer->trackDir_, EnforceMode::on); !made) {
    return tl::unexpected(made.error());
  }
  writer->queue_ = std::make_unique<SerialQueue>("ai.tevlumen.audio.writer." +
                                                 std::string(trackName(writer->track_)));
  if (timer == DrainTimer::running) {
    writer->timer_ = std::make_unique<RepeatingTimer>(
        *writer->queue_, kDrainPeriod, [weak = std::weak_ptr<TrackRecorder>(writer)] {
          if (const auto self = weak.lock()) {
            self->drain();
          }
        });
  }
  return writer;
}

TrackRecorder::~TrackRecorder() {
  timer_.reset();
  queue_.reset();  // runs what is queued; a release on the queue itself does not wait
}

std::shared_ptr<CaptureRing> TrackRecorder::attach(double sampleRate) {
  std::shared_ptr<CaptureRing> ring;
  queue_->sync([&] {
    attachSource(sampleRate, false);
    ring = ring_;
  });
  return ring;
}

void TrackRecorder::attachMixed(double sampleRate) {
  queue_->sync([&] { attachSource(sampleRate, true); });
}

std::shared_ptr<CaptureRing> TrackRecorder::addInput() {
  std::shared_ptr<CaptureRing> ring;
  queue_->sync([&] {
    if (!mixer_) return;
    const double now = hostSecondsNow();
    ring = mixer_->addInput(now);
    if (liveMixer_) liveMixer_->addInput(ring, now);
  });
  return ring;
}

void TrackRecorder::removeInput(const std::shared_ptr<CaptureRing>& ring) {
  queue_->sync([&] {
    if (!mixer_) return;
    const double rate = mixer_->sampleRate();
    // Live transcription reads the input's last audio before the files' mix takes it.
    if (liveMixer_) {
      liveMixer_->removeInput(ring, hostSecondsNow(),
                              [&](const float* samples, int64_t count, double host) {
                                feedLiveAt(samples, count, rate, host);
                              });
    }
    mixer_->removeInput(ring, hostSecondsNow(),
                        [&](const float* samples, int64_t count, double host) {
                          alignToHost(host, rate, Marks::hostLine);
                          process(samples, count, true, rate);
                        });
  });
}

void TrackRecorder::detach() {
  queue_->sync([&] { finish(); });
}

void TrackRecorder::close() {
  queue_->sync([&] { finish(); });
  if (timer_) {
    timer_->cancel();
  }
}

void TrackRecorder::drainNow(Hold hold) {
  queue_->sync([&] { drain(hold); });
}

void TrackRecorder::setLiveSink(std::shared_ptr<LiveAudioSink> sink) {
  liveSink_ = std::move(sink);
  if (!liveSink_) {
    liveMixer_.reset();
  } else if (mixer_ && !liveMixer_) {
    startLiveMix();
  }
}

void TrackRecorder::startLiveMix() {
  const double now = hostSecondsNow();
  liveMixer_ = std::make_unique<InputMixer>(nullptr, mixer_->sampleRate(), now, 0, 0,
                                            kLiveSilenceHoldSeconds, InputMixer::Use::live);
  for (const std::shared_ptr<CaptureRing>& ring : mixer_->rings()) liveMixer_->addInput(ring, now);
}

void TrackRecorder::mixLive(bool everything) {
  if (!liveMixer_) return;
  const double rate = liveMixer_->sampleRate();
  liveMixer_->mix(hostSecondsNow(), everything,
                  [&](const float* samples, int64_t count, double host) {
                    feedLiveAt(samples, count, rate, host);
                  });
  // Its drops and late audio are the files' mix's to report.
  static_cast<void>(liveMixer_->takeDropped());
  static_cast<void>(liveMixer_->takeLate());
}

void TrackRecorder::emitTrackEvent(std::string_view type, std::string_view code,
                                   std::string message) {
  events_.emit(type, code, std::move(message), {{"track", std::string(trackName(track_))}});
}

void TrackRecorder::reportWriteError(std::string message) {
  if (!writeErrorReported_) {
    writeErrorReported_ = true;
    emitTrackEvent("error", "write_failed", std::move(message));
  }
}

void TrackRecorder::attachSource(double sampleRate, bool mixed) {
  if (ring_ || mixer_) {
    finish();
  }
  if (mixed) {
    mixer_ = std::make_unique<InputMixer>(meter_, sampleRate, hostSecondsNow(), kMixHoldSeconds,
                                          kMixSettleSeconds, kMixSilenceHoldSeconds);
    if (liveSink_) startLiveMix();
  } else {
    ring_ = std::make_shared<CaptureRing>(meter_, sampleRate, kRingSeconds);
  }
  nextSourceHost_.reset();
  framesSinceMark_ = 0;
  liveNext_ = 0;
  liveHost_.reset();
  liveLevel_.reset();
  overflowReported_ = false;
  lateReported_ = false;
  lateFrames_ = 0;
  converter_.reset();
  convOut_.clear();
  if (std::fabs(sampleRate - kSegmentRate) <= kRateTolerance) {
    return;
  }
  auto converter = mediaStep<std::unique_ptr<tev::media::Resampler>>("create resampler", [&] {
    return media_->createResampler(
        tev::media::ResamplerSettings{sampleRate, static_cast<int>(kSegmentRate), 1});
  });
  if (converter) {
    converter_ = std::move(*converter);
    const int64_t outFrames =
        std::max(converter_->maxOutputFrames(kPieceFrames), converter_->maxOutputFrames(0));
    convOut_.assign(static_cast<size_t>(std::max<int64_t>(outFrames, 1)), 0.0f);
  }
  if (!converter) {
    converter_.reset();
    convOut_.clear();
    const std::string rate =
        std::to_string(std::isfinite(sampleRate) ? static_cast<int64_t>(sampleRate) : int64_t{0});
    emitTrackEvent("error", std::string(trackName(track_)) + "_failed",
                   "cannot resample " + rate + " Hz to 48 kHz; " + std::string(trackName(track_)) +
                       " audio not recorded");
    if (ring_) {
      ring_->stopAccepting();
    }
    mixer_.reset();
    liveMixer_.reset();
  }
}

void TrackRecorder::finish() {
  if (!ring_ && !mixer_) {
    return;
  }
  if (ring_) {
    ring_->stopAccepting();
    drain(Hold::nothing);
  } else {
    // All that the inputs gave reaches live transcription before it hears of the end.
    mixLive(true);
    mixInputs(true);
    // The inputs gave all they will; the time after their last audio up to now is silence, so
    // that the track runs to the stop also when nothing plays (the periodic mix holds silence
    // back a little, for captures that are just starting).
    alignToHost(hostSecondsNow(), mixer_->sampleRate(), Marks::hostLine);
  }
  flushOutput();
  closeSegment();
  if (liveSink_) {
    liveSink_->markDiscontinuity();
  }
  ring_.reset();
  mixer_.reset();
  liveMixer_.reset();
  converter_.reset();
  convOut_.clear();
  nextSourceHost_.reset();
  framesSinceMark_ = 0;
  liveHost_.reset();
}

void TrackRecorder::flushOutput() {
  if (converter_) {
    convertAndWrite(nullptr, 0, true);
    converter_->reset();
  }
  // What a stretch did not make yet is left to the next source's first mark, which sets the
  // output's time afresh.
  int64_t unmade = 0;
  const std::vector<float>& held = stretcher_.flush(unmade);
  writeOutput(held.data(), static_cast<int64_t>(held.size()));
  stretchDebt_ = 0;
}

void TrackRecorder::reportDropped(int64_t frames) {
  if (frames > 0 && !overflowReported_) {
    overflowReported_ = true;
    emitTrackEvent("warning", "buffer_overflow",
                   std::to_string(frames) + " " + std::string(trackName(track_)) +
                       " frames dropped (writer fell behind)");
  }
}

void TrackRecorder::reportLate(int64_t frames, bool ended) {
  // Audio that came after its moment was handed over (its capture was no longer waited for):
  // as lost as what a full ring refused, for another reason, so named apart. Such audio comes
  // over several reads; the warning counts all of it, once it stops coming.
  lateFrames_ += frames;
  if ((frames > 0 && !ended) || lateFrames_ <= 0) return;
  if (!lateReported_) {
    lateReported_ = true;
    emitTrackEvent("warning", "late_audio",
                   std::to_string(lateFrames_) + " " + std::string(trackName(track_)) +
                       " frames dropped (came after their moment was written)");
  }
  lateFrames_ = 0;
}

void TrackRecorder::mixInputs(bool everything, bool hold) {
  const double rate = mixer_->sampleRate();
  mixer_->mix(
      hostSecondsNow(), everything,
      [&](const float* samples, int64_t count, double host) {
        alignToHost(host, rate, Marks::hostLine);
        process(samples, count, true, rate);
      },
      hold);
  reportDropped(mixer_->takeDropped());
  reportLate(mixer_->takeLate(), everything);
}

void TrackRecorder::drain(Hold hold) {
  if (mixer_) {
    mixLive(false);
    mixInputs(false, hold == Hold::back);
    return;
  }
  if (!ring_) {
    return;
  }
  feedLive();
  const double rate = ring_->sampleRate();
  const int64_t held = hold == Hold::back && rate > 0
                           ? static_cast<int64_t>(std::llround(kHoldBackSeconds * rate))
                           : 0;
  while (true) {
    marks_.clear();
    const CaptureRing::ReadResult read =
        ring_->read(drainBuffer_.data(), kDrainCapacity, marks_, held);
    reportDropped(read.dropped);
    if (read.count <= 0) {
      return;
    }
    processMarked(read.count, read.start, rate);
    if (read.count < kDrainCapacity) {
      return;
    }
  }
}

void TrackRecorder::feedLive() {
  if (!liveSink_) {
    liveHost_.reset();
    return;
  }
  if (liveBuffer_.empty()) liveBuffer_.assign(kDrainCapacity, 0.0f);
  const double rate = ring_->sampleRate();
  while (true) {
    liveMarks_.clear();
    const CaptureRing::ReadResult got =
        ring_->peek(liveBuffer_.data(), kDrainCapacity, liveMarks_, liveNext_);
    if (got.count <= 0) {
      return;
    }
    if (got.start != liveNext_) liveHost_.reset();  // not read on from where it was
    // How long after its stamped end each block came, and the least of that over it and the
    // blocks after it here: how much later than its stamp says the block may have been heard.
    const auto lagOf = [&](size_t i) {
      const CaptureRing::Mark& mark = liveMarks_[i];
      const int64_t end =
          i + 1 < liveMarks_.size() ? liveMarks_[i + 1].frame : got.start + got.count;
      return hostTicksToSeconds(mark.arrived) - hostTicksToSeconds(mark.host) -
             static_cast<double>(end - mark.frame) / rate;
    };
    liveLate_.resize(liveMarks_.size());
    double least = std::numeric_limits<double>::infinity();
    for (size_t i = liveMarks_.size(); i-- > 0;) {
      least = std::min(least, lagOf(i));
      liveLate_[i] = least;
    }
    int64_t cursor = 0;
    for (size_t i = 0; i < liveMarks_.size(); ++i) {
      const CaptureRing::Mark& mark = liveMarks_[i];
      const int64_t c = std::clamp<int64_t>(mark.frame - got.start, 0, got.count);
      feedLiveRun(liveBuffer_.data() + cursor, c - cursor, rate);
      cursor = std::max(cursor, c);
      const double host = hostTicksToSeconds(mark.host) + liveShift(mark, lagOf(i), liveLate_[i]);
      // A short gap before this block, and silence already placed there, go to the transcript
      // as silence, as they go to the file.
      const double gap = liveHost_ ? host - *liveHost_ : 0;
      int64_t left =
          gap > kJitterSeconds && gap <= kShortGapSeconds ? roundHalfAway(gap * rate) : 0;
      while (left > 0) {
        const int64_t piece = std::min(left, kPieceFrames);
        feedLiveRun(zeros_.data(), piece, rate);
        left -= piece;
      }
      liveHost_ = host;
    }
    feedLiveRun(liveBuffer_.data() + cursor, got.count - cursor, rate);
    liveNext_ = got.start + got.count;
    if (got.count < kDrainCapacity) {
      return;
    }
  }
}

double TrackRecorder::liveShift(const CaptureRing::Mark& mark, double lag, double lateAfter) {
  // The usual lag is the least of late, let up a little as time goes, so that a stamp's later
  // move (or a start judged young) is not taken for lateness for long.
  const double arrived = hostTicksToSeconds(mark.arrived);
  liveLevel_ =
      liveLevel_
          ? std::min(*liveLevel_ + kLiveLevelRise * std::max(0.0, arrived - liveLevelAt_), lag)
          : lag;
  liveLevelAt_ = arrived;
  // Audio that keeps coming later than usual after its stamps, by more than jitter, follows a
  // stall the clock has not judged yet: what it lost is known at most, and the audio is heard
  // that much later. Once the clock places the silence, the stamps count it and this is 0.
  const double late = lateAfter - *liveLevel_;
  return late > kJitterSeconds ? late : 0.0;
}

void TrackRecorder::feedLiveRun(const float* samples, int64_t count, double sampleRate) {
  // Frames before the first mark of a read that does not go on from the last: where they lie is
  // not known, so they are left out.
  if (count < 1 || !liveHost_ || !(sampleRate > 0)) {
    return;
  }
  feedLiveAt(samples, count, sampleRate, *liveHost_);
  *liveHost_ += static_cast<double>(count) / sampleRate;
}

void TrackRecorder::feedLiveAt(const float* samples, int64_t count, double sampleRate,
                               double host) {
  if (count < 1 || !liveSink_ || !(sampleRate > 0)) {
    return;
  }
  int64_t offset = 0;
  while (offset < count) {
    const Timeline::Stretch stretch = timeline_->stretchAt(host);
    int64_t n = count - offset;
    if (std::isfinite(stretch.until)) {
      const double frames = std::ceil((stretch.until - host) * sampleRate - 1e-3);
      if (frames < static_cast<double>(n)) {
        n = std::max<int64_t>(1, static_cast<int64_t>(frames));
      }
    }
    if (stretch.recorded) {
      forwardToLiveSink(samples + offset, n, sampleRate, host);
    }
    host += static_cast<double>(n) / sampleRate;
    offset += n;
  }
}

void TrackRecorder::processMarked(int64_t count, int64_t firstFrame, double sampleRate) {
  int64_t cursor = 0;
  for (const CaptureRing::Mark& mark : marks_) {
    const int64_t c = std::min(mark.frame - firstFrame, count);
    if (c >= 0 && cursor < c) {
      process(drainBuffer_.data() + cursor, c - cursor, true, sampleRate);
      framesSinceMark_ += c - cursor;
      cursor = c;
    }
    // Audio that went missing before this block, found out after it was stored: silence in its
    // place (the mark's time already counts it). Before a source's first block it only moves
    // where the source starts.
    for (int64_t left = nextSourceHost_ ? mark.silence : 0; left > 0;) {
      const int64_t piece = std::min(left, kPieceFrames);
      process(zeros_.data(), piece, false, sampleRate);
      left -= piece;
    }
    alignToHost(hostTicksToSeconds(mark.host), sampleRate, Marks::sourcePace);
  }
  process(drainBuffer_.data() + cursor, count - cursor, true, sampleRate);
  framesSinceMark_ += count - cursor;
}

void TrackRecorder::alignToHost(double host, double sampleRate, Marks marks) {
  if (!nextSourceHost_) {
    nextSourceHost_ = host;
    nextOutputHost_ = host;
    return;
  }
  const double d = host - *nextSourceHost_;
  if (std::fabs(d) > kJitterSeconds) framesSinceMark_ = 0;
  if (std::fabs(d) <= kJitterSeconds) {
    nextSourceHost_ = host;
    // A capture's sample clock moves its stamps by at most kMaxStampSlew of the audio since it last
    // moved them (a block it hands over may be split into several marks).
    const double paced = kMaxStampSlew * static_cast<double>(framesSinceMark_) / sampleRate;
    if (marks == Marks::sourcePace && std::fabs(d) <= paced + 1e-6) {
      // The source's own pace, as its sample clock follows it: the audio is stretched to it.
      stretchDebt_ += d;
      if (std::fabs(d) > 1e-7) framesSinceMark_ = 0;
    } else {
      framesSinceMark_ = 0;
      // Jitter: the output clock follows, no samples are added or removed.
      nextOutputHost_ += d;
    }
    return;
  }
  if (d > 0 && d <= kShortGapSeconds) {
    int64_t remaining = roundHalfAway(d * sampleRate);
    while (remaining > 0) {
      const int64_t piece = std::min(remaining, kPieceFrames);
      process(zeros_.data(), piece, false, sampleRate);
      remaining -= piece;
    }
    nextSourceHost_ = host;
    return;
  }
  // A jump backwards or a long gap: the timeline restarts at this mark.
  flushOutput();
  closeSegment();
  nextSourceHost_ = host;
  nextOutputHost_ = host;
}

void TrackRecorder::process(const float* samples, int64_t count, bool captured, double sampleRate) {
  if (count < 1) {
    return;
  }
  if (!nextSourceHost_) {
    const double start = hostSecondsNow() - static_cast<double>(count) / sampleRate;
    nextSourceHost_ = start;
    nextOutputHost_ = start;
  }
  // Audio captured before the start, during a pause or after the stop is not part of the
  // recording: it is cut where the timeline says, and what is kept stays at its own time. A
  // source that hands over seconds at once when its stream opens would otherwise push the track
  // past the recording's length.
  int64_t offset = 0;
  while (offset < count) {
    const Timeline::Stretch stretch = timeline_->stretchAt(*nextSourceHost_);
    int64_t n = count - offset;
    if (std::isfinite(stretch.until)) {
      // Host times come in whole nanoseconds: a frame a hair before the cut still counts as at it.
      const double frames = std::ceil((stretch.until - *nextSourceHost_) * sampleRate - 1e-3);
      if (frames < static_cast<double>(n)) {
        n = std::max<int64_t>(1, static_cast<int64_t>(frames));
      }
    }
    if (stretch.recorded) {
      processRecorded(samples + offset, n, captured, sampleRate);
    } else {
      const double skipped = static_cast<double>(n) / sampleRate;
      *nextSourceHost_ += skipped;
      nextOutputHost_ += skipped;
    }
    offset += n;
  }
}

void TrackRecorder::processRecorded(const float* samples, int64_t count, bool captured,
                                    double sampleRate) {
  if (captured && silence_ == SilenceDetection::on && !silenceHintSent_) {
    if (!allZero(samples, count)) {
      silentSeconds_ = 0;
    } else {
      silentSeconds_ += static_cast<double>(count) / sampleRate;
      // Run lengths are summed in floating point: a hundred 0.1 s runs make 9.999... s.
      if (silentSeconds_ >= kSilenceHintSeconds - 1e-9) {
        silenceHintSent_ = true;
        events_.emit("hint", "system_audio_silent", std::string(kSilentSystemMessage));
      }
    }
  }
  *nextSourceHost_ += static_cast<double>(count) / sampleRate;
  if (converter_) {
    convertAndWrite(samples, count, false);
  } else if (std::fabs(sampleRate - kSegmentRate) <= kRateTolerance) {
    stretchAndWrite(samples, count);
  }
  // Otherwise no converter could be made for this rate and the samples are not written.
}

void TrackRecorder::forwardToLiveSink(const float* samples, int64_t count, double sampleRate,
                                      double host) {
  const double recordingTime = timeline_->elapsed(host);
  if (!(sampleRate > 0)) {
    return;
  }
  SilenceGate& gate = liveSink_->silenceGate();
  if (!allZero(samples, count)) {
    gate.silentRun = 0;
  } else {
    const double previous = gate.silentRun;
    gate.silentRun += static_cast<double>(count) / sampleRate;
    if (!(previous < gate.maxSilenceSeconds - 1e-9)) {
      return;
    }
  }
  auto buffer = liveSink_->convert(samples, count, sampleRate);
  if (buffer) {
    liveSink_->queue().async([sink = liveSink_, buffer = std::move(buffer), recordingTime] {
      sink->append(buffer, recordingTime);
    });
  }
}

void TrackRecorder::convertAndWrite(const float* samples, int64_t count, bool endOfStream) {
  if (!converter_ || convOut_.empty()) {
    return;
  }
  int64_t offset = 0;
  do {
    const int64_t piece = std::min(kPieceFrames, count - offset);
    const bool last = offset + piece >= count;
    auto converted = converter_->process(
        std::span<const float>(samples == nullptr ? zeros_.data() : samples + offset,
                               static_cast<size_t>(piece)),
        convOut_);
    if (converted && *converted > 0) {
      stretchAndWrite(convOut_.data(), static_cast<int64_t>(*converted));
    }
    if (converted && endOfStream && last) {
      converted = converter_->flush(convOut_);
      if (converted && *converted > 0) {
        stretchAndWrite(convOut_.data(), static_cast<int64_t>(*converted));
      }
    }
    if (!converted) {
      reportWriteError("resampler: " + tev::media::describe(converted.error()));
      return;
    }
    offset += piece;
  } while (offset < count);
}

void TrackRecorder::stretchAndWrite(const float* samples, int64_t count) {
  for (int64_t offset = 0; offset < count; offset += DriftStretcher::kMaxInput) {
    if (!stretcher_.stretching()) {
      const int64_t frames = std::llround(stretchDebt_ * kSegmentRate);
      if (std::fabs(stretchDebt_) >= kStretchSeconds && frames != 0) {
        stretcher_.stretch(frames);
        stretchDebt_ -= static_cast<double>(frames) / kSegmentRate;
      }
    }
    const std::vector<float>& out =
        stretcher_.process(samples + offset, std::min(DriftStretcher::kMaxInput, count - offset));
    writeOutput(out.data(), static_cast<int64_t>(out.size()));
  }
}

void TrackRecorder::writeOutput(const float* samples, int64_t count) {
  int64_t offset = 0;
  while (offset < count) {
    if (!segment_) {
      openSegment();
      if (!segment_) {
        nextOutputHost_ += static_cast<double>(count - offset) / kSegmentRate;
        return;
      }
    }
    const int64_t n = std::min(segmentFrames_ - segment_->frames, count - offset);
    writeFrames(*segment_, samples + offset, n);
    nextOutputHost_ += static_cast<double>(n) / kSegmentRate;
    offset += n;
    if (segment_->frames >= segmentFrames_ || segment_->failed) {
      closeSegment();
    }
  }
}

void TrackRecorder::openSegment() {
  OpenSegment segment;
  segment.index = nextIndex_;
  segment.relativePath = relativePathFor(track_, nextIndex_);
  segment.url = sessionDir_ / segment.relativePath;
  auto file = mediaStep<std::unique_ptr<tev::media::AacWriter>>("open segment", [&] {
    return media_->createWriter(
        segment.url, tev::media::WriterSettings{static_cast<int>(kSegmentRate), kSegmentBitRate});
  });
  if (!file) {
    reportWriteError("cannot create " + segment.relativePath + ": " + file.error());
    return;
  }
  (void)::chmod(segment.url.c_str(), 0600);
  segment.file = std::move(*file);
  ++nextIndex_;
  writeErrorReported_ = false;
  segment.offsetSeconds = timeline_->elapsed(nextOutputHost_);
  segment_ = std::move(segment);
}

void TrackRecorder::writeFrames(OpenSegment& segment, const float* samples, int64_t count) {
  for (int64_t offset = 0; offset < count; offset += kPieceFrames) {
    const int64_t piece = std::min(kPieceFrames, count - offset);
    const auto written = mediaStep<void>("write segment", [&] {
      return segment.file->write(
          std::span<const float>(samples + offset, static_cast<size_t>(piece)));
    });
    if (!written) {
      segment.failed = true;
      reportWriteError(segment.relativePath + ": " + written.error());
      return;
    }
    segment.frames += piece;
  }
}

void TrackRecorder::closeSegment() {
  if (!segment_) {
    return;
  }
  OpenSegment segment = std::move(*segment_);
  segment_.reset();
  const auto finished = mediaStep<void>("close segment", [&] { return segment.file->finish(); });
  segment.file.reset();
  if (segment.frames == 0) {
    std::error_code ignored;
    std::filesystem::remove(segment.url, ignored);
    if (nextIndex_ == segment.index + 1) {
      nextIndex_ = segment.index;
    }
    return;
  }
  // A file whose container could not be completed is not trusted even if it happens to read.
  const auto length =
      mediaStep<int64_t>("verify segment", [&]() -> tev::Result<int64_t, tev::media::MediaError> {
        auto reader = media_->openReader(segment.url);
        if (!reader) {
          return tl::unexpected(reader.error());
        }
        return (*reader)->lengthFrames();
      });
  if (!finished || !length || *length <= 0) {
    emitTrackEvent("error", "write_failed",
                   segment.relativePath + " is not a valid audio file; skipped");
    return;
  }
  (void)::chmod(segment.url.c_str(), 0600);
  if (const int fd = ::open(segment.url.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    makeFileDurable(fd);
    ::close(fd);
  }
  (void)makeDirectoryDurable(trackDir_);

  SegmentRecord record{std::string(trackName(track_)),
                       segment.index,
                       segment.relativePath,
                       roundHalfAway(segment.offsetSeconds * 1000.0),
                       roundHalfAway(static_cast<double>(*length) * 1000.0 / kSegmentRate),
                       kSegmentRate,
                       *length};
  const auto appended = manifest_ ? manifest_->append(segmentRecordLine(record) + "\n")
                                  : TevResult<void>(tevFail("write_failed", "manifest closed"));
  if (!appended) {
    emitTrackEvent("error", "write_failed", "segments.jsonl: " + appended.error().text());
    return;
  }
  events_.emit("segment", "closed", std::nullopt,
               {{"track", record.track},
                {"index", record.index},
                {"file", record.file},
                {"offset_ms", record.offsetMs},
                {"duration_ms", record.durationMs}});
}

}  // namespace TevAudio
