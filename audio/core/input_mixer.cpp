#include "audio/core/input_mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/core/host_time.h"

namespace TevAudio {

namespace {
constexpr int64_t kReadFrames = 96'000;
constexpr double kInputRingSeconds = 10.0;
}  // namespace

InputMixer::InputMixer(std::shared_ptr<LevelMeter> meter, double sampleRate, double anchorHost,
                       double holdSeconds, double settleSeconds, double silenceHoldSeconds, Use use)
    : meter_(std::move(meter)),
      use_(use),
      sampleRate_(sampleRate > 0 ? sampleRate : 48'000),
      anchorHost_(anchorHost),
      holdSeconds_(std::max(holdSeconds, 0.0)),
      settleSeconds_(std::max(settleSeconds, 0.0)),
      holdFrames_(std::llround(holdSeconds_ * sampleRate_)),
      silenceHoldFrames_(std::llround(
          std::max(kHoldSeconds, silenceHoldSeconds > 0 ? silenceHoldSeconds : holdSeconds_) *
          sampleRate_)),
      waitSeconds_(use == Use::live ? kLiveWaitSeconds : kWaitSeconds),
      lineFrames_(std::max<int64_t>(
          1, std::llround(sampleRate_ * (use == Use::live ? kLiveLineSeconds : kLineSeconds)))),
      line_(static_cast<size_t>(lineFrames_), 0.0f),
      readBuffer_(kReadFrames, 0.0f) {
  marks_.reserve(CaptureRing::kMarkCapacity);
}

int64_t InputMixer::frameAt(double host) const {
  return std::llround((host - anchorHost_) * sampleRate_);
}

std::shared_ptr<CaptureRing> InputMixer::addInput(double nowHost) {
  // Each input meters in a slot of its own, so the track's level is that of their sum.
  auto ring = std::make_shared<CaptureRing>(meter_, sampleRate_, kInputRingSeconds,
                                            nextMeterSlot_++ % LevelMeter::kSlots);
  addInput(ring, nowHost);
  return ring;
}

void InputMixer::addInput(std::shared_ptr<CaptureRing> ring, double nowHost) {
  Input input;
  // The live mix starts with what comes next: what the files' mix still holds was heard before
  // live transcription listened.
  if (use_ == Use::live) {
    input.written = ring->written();
    input.readTo = input.written;
  }
  input.ring = std::move(ring);
  input.sinceHost = nowHost;
  input.stretcher = std::make_unique<DriftStretcher>(kMaxStampSlew);
  inputs_.push_back(std::move(input));
}

std::vector<std::shared_ptr<CaptureRing>> InputMixer::rings() const {
  std::vector<std::shared_ptr<CaptureRing>> rings;
  for (const Input& input : inputs_) {
    if (!input.removed) rings.push_back(input.ring);
  }
  return rings;
}

void InputMixer::removeInput(const std::shared_ptr<CaptureRing>& ring, double nowHost,
                             const Emit& emit) {
  const auto found = std::find_if(inputs_.begin(), inputs_.end(),
                                  [&](const Input& input) { return input.ring == ring; });
  if (found == inputs_.end()) return;
  ring->stopAccepting();
  collect(*found, nowHost, true, emit);
  settle(*found, emit);
  found->removed = true;
}

void InputMixer::place(const float* samples, int64_t count, int64_t frame, const Emit& emit) {
  furthest_ = std::max(furthest_, frame + count);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = frame + i;
    if (at < emitted_) {
      ++late_;
      continue;
    }
    if (at >= emitted_ + lineFrames_) emitUntil(at - lineFrames_ + 1, emit);
    line_[static_cast<size_t>(at % lineFrames_)] += samples[i];
  }
}

void InputMixer::feed(Input& input, const float* samples, int64_t count, const Emit& emit) {
  const auto least = static_cast<int64_t>(std::llround(kStretchSeconds * sampleRate_));
  for (int64_t offset = 0; offset < count; offset += DriftStretcher::kMaxInput) {
    if (!input.stretcher->stretching() && std::llabs(input.owedStretch) >= least) {
      input.stretcher->stretch(input.owedStretch);
      input.owedStretch = 0;
    }
    const std::vector<float>& out = input.stretcher->process(
        samples + offset, std::min(DriftStretcher::kMaxInput, count - offset));
    // Live transcription hears late audio late rather than not at all.
    if (use_ == Use::live) input.out = std::max(input.out, emitted_);
    place(out.data(), static_cast<int64_t>(out.size()), input.out, emit);
    input.out += static_cast<int64_t>(out.size());
  }
}

void InputMixer::settle(Input& input, const Emit& emit) {
  int64_t unmade = 0;
  const std::vector<float>& held = input.stretcher->flush(unmade);
  place(held.data(), static_cast<int64_t>(held.size()), input.out, emit);
  input.out += static_cast<int64_t>(held.size());
  input.owedStretch += unmade;
}

void InputMixer::notice(Input& input, double nowHost) {
  // Activity is judged by what the capture stored, by the times passed in: an input whose
  // newest audio is held still plays however long it was since any of it was read.
  const int64_t written = input.ring->written();
  if (written != input.written) {
    input.written = written;
    input.sinceHost = nowHost;
    if (!input.firstHost) input.firstHost = nowHost;
  }
}

void InputMixer::collect(Input& input, double nowHost, bool everything, const Emit& emit) {
  notice(input, nowHost);
  const double tolerance = kToleranceSeconds * sampleRate_;
  // The newest audio stays held while the input delivers; an input gone quiet gives all it has.
  const bool quiet = nowHost - input.sinceHost >= holdSeconds_;
  const bool young = input.firstHost && nowHost - *input.firstHost < settleSeconds_;
  int64_t held = everything || quiet ? 0 : holdFrames_;
  if (young && !everything) held = std::numeric_limits<int64_t>::max() / 2;
  while (true) {
    marks_.clear();
    const CaptureRing::ReadResult read =
        use_ == Use::live ? input.ring->peek(readBuffer_.data(), kReadFrames, marks_, input.readTo)
                          : input.ring->read(readBuffer_.data(), kReadFrames, marks_, held);
    dropped_ += read.dropped;
    if (read.count <= 0) return;
    if (read.start != input.readTo && input.next) {
      // The files' mix took audio the live mix had not read: what follows is placed afresh.
      settle(input, emit);
      input.next.reset();
    }
    input.readTo = read.start + read.count;
    int64_t cursor = 0;
    const auto placeUpTo = [&](int64_t end) {
      if (end <= cursor) return;
      // Every block carries a mark; frames before the first one can only follow a lost mark.
      if (!input.next) {
        input.next = frameAt(nowHost) - (read.count - cursor);
        input.out = *input.next;
      }
      feed(input, readBuffer_.data() + cursor, end - cursor, emit);
      *input.next += end - cursor;
      cursor = end;
    };
    for (const CaptureRing::Mark& mark : marks_) {
      placeUpTo(std::min(mark.frame - read.start, read.count));
      const int64_t frame = frameAt(hostTicksToSeconds(mark.host));
      // The capture's clock keeps consecutive blocks contiguous but for the hair it slews them
      // by, which is stretched; a mark elsewhere is a new anchor (lost audio, a suspend), and
      // its audio goes where it was captured.
      if (input.next && static_cast<double>(std::llabs(frame - *input.next)) <= tolerance) {
        input.owedStretch += frame - *input.next;
      } else {
        if (input.next) settle(input, emit);
        input.out = frame;
        input.owedStretch = 0;
      }
      input.next = frame;
    }
    placeUpTo(read.count);
    if (read.count < kReadFrames) return;
  }
}

std::optional<int64_t> InputMixer::owedFrom(Input& input, double nowHost) {
  if (input.removed) return std::nullopt;
  const bool holding = input.written > input.readTo;
  // An input that delivered nothing for the wait and holds nothing is not waited for.
  if (!holding && nowHost - input.sinceHost >= waitSeconds_) return std::nullopt;
  if (!holding) {
    // A new input's first audio may carry the time it was heard a little before the capture
    // opened: it is owed from as far back as the silence is held.
    return input.next ? input.out : frameAt(input.sinceHost) - silenceHoldFrames_;
  }
  // Held audio claims the frames its first mark names (the silence placed before it
  // included), or continues the input where it stopped.
  marks_.clear();
  static_cast<void>(input.ring->peek(readBuffer_.data(), 1, marks_, input.readTo));
  std::optional<int64_t> claim;
  if (!marks_.empty() && marks_.front().frame == input.readTo) {
    // (Negative silence moved the stream's start earlier: no more than the mark says.)
    claim = frameAt(hostTicksToSeconds(marks_.front().host)) -
            std::max<int64_t>(marks_.front().silence, 0);
  }
  if (input.next) claim = std::min(claim.value_or(input.out), input.out);
  // A young input's clock may yet move its start earlier (a first figure too young).
  const bool young = input.firstHost && nowHost - *input.firstHost < settleSeconds_;
  if (claim && young && !input.next) *claim -= silenceHoldFrames_;
  return claim.value_or(frameAt(input.sinceHost) - silenceHoldFrames_);
}

void InputMixer::emitUntil(int64_t frame, const Emit& emit) {
  while (emitted_ < frame) {
    const int64_t slot = emitted_ % lineFrames_;
    const int64_t count = std::min(frame - emitted_, lineFrames_ - slot);
    float* samples = line_.data() + slot;
    emit(samples, count, anchorHost_ + static_cast<double>(emitted_) / sampleRate_);
    std::fill(samples, samples + count, 0.0f);
    emitted_ += count;
  }
}

void InputMixer::mix(double nowHost, bool everything, const Emit& emit, bool hold) {
  for (Input& input : inputs_) collect(input, nowHost, everything || !hold, emit);
  int64_t until = 0;
  if (everything) {
    // All that was placed, also by inputs removed before their last frames were handed over.
    until = std::max(emitted_, furthest_);
    for (Input& input : inputs_) {
      if (!input.next) continue;
      settle(input, emit);
      until = std::max(until, input.out);
    }
  } else {
    // Up to what every input still playing has given or still holds; with none, silence up to
    // as far before now as the inputs' audio is held, so that a capture that is just starting
    // or an input that plays again finds its first frames still open.
    std::optional<int64_t> owed;
    for (Input& input : inputs_) {
      const std::optional<int64_t> from = owedFrom(input, nowHost);
      if (from) owed = std::min(owed.value_or(*from), *from);
    }
    until = std::max(emitted_, owed.value_or(frameAt(nowHost) - silenceHoldFrames_));
  }
  emitUntil(until, emit);
  std::erase_if(inputs_, [](const Input& input) { return input.removed; });
}

int64_t InputMixer::takeDropped() { return std::exchange(dropped_, 0); }

int64_t InputMixer::takeLate() { return std::exchange(late_, 0); }

}  // namespace TevAudio
