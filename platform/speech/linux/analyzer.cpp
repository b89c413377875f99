// The analyzer layer: one continuous stream, cut into utterances at pauses that an energy
// detector finds, decoded on the stream's own thread.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/speech/linux/decoder.h"

namespace tev::speech {
namespace {

constexpr std::size_t kFrameSamples = 160;                 // 10 ms
constexpr std::int64_t kPauseSamples = 9600;               // 0.6 s of quiet ends an utterance
constexpr std::int64_t kMaxUtteranceSamples = 30 * 16000;  // a final at least every 30 s
constexpr std::size_t kPrerollSamples = 4800;              // 0.3 s before the detected onset
constexpr double kSpeechAboveFloorDb = 12;
constexpr double kSpeechMinimumDb = -55;
constexpr double kFloorRisePerFrameDb = 0.05;  // the floor follows a louder room within seconds

double frame_level_db(std::span<const int16_t> frame) {
  double sum = 0;
  for (const int16_t s : frame) {
    const double x = s / 32768.0;
    sum += x * x;
  }
  const double mean = frame.empty() ? 0 : sum / static_cast<double>(frame.size());
  return mean > 0 ? 10 * std::log10(mean) : -120;
}

double seconds(std::int64_t samples) { return static_cast<double>(samples) / kSampleRate; }

class PocketsphinxAnalyzer final : public AnalyzerStream {
 public:
  PocketsphinxAnalyzer(SpeechModel model, AnalyzerCallbacks callbacks, DecoderOptions options)
      : model_(std::move(model)),
        options_(std::move(options)),
        callbacks_(std::move(callbacks)),
        thread_([this] { run(); }) {}

  ~PocketsphinxAnalyzer() override {
    cancel();
    thread_.join();
  }

  void append(std::span<const int16_t> samples) override {
    if (samples.empty()) return;
    {
      std::lock_guard lock(mutex_);
      if (input_ended_) return;
      pending_.emplace_back(samples.begin(), samples.end());
    }
    changed_.notify_one();
  }

  void finish_input() override {
    {
      std::lock_guard lock(mutex_);
      input_ended_ = true;
    }
    changed_.notify_one();
  }

  void cancel() override {
    {
      std::lock_guard lock(mutex_);
      input_ended_ = true;
      cancelled_ = true;
      pending_.clear();
    }
    changed_.notify_one();
  }

 private:
  void run() {
    decoder_ = detail::acquire_decoder(model_, options_);
    if (!decoder_) {
      end(AnalyzerCallbacks::End::Failed,
          "the speech model for " + model_.locale + " could not be loaded");
      return;
    }
    while (true) {
      std::vector<int16_t> chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || input_ended_ || !pending_.empty(); });
        if (cancelled_) break;
        if (pending_.empty()) {
          lock.unlock();
          finish_utterance();
          decoder_.reset();
          end(AnalyzerCallbacks::End::Finished, {});
          return;
        }
        chunk = std::move(pending_.front());
        pending_.pop_front();
      }
      decode(chunk);
    }
    decoder_->end_utterance();
    decoder_.reset();
    end(AnalyzerCallbacks::End::Cancelled, {});
  }

  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // Runs the pause detector over the chunk frame by frame. Quiet stretches are not decoded at
  // all: an utterance opens at the first speech frame, with a short pre-roll so that the onset
  // of the first word is heard, and closes after a pause. Decoding silence costs CPU and makes
  // the decoder hear words in it.
  void decode(std::span<const int16_t> chunk) {
    std::size_t batch_begin = 0;  // first sample of the chunk not yet given to the decoder
    for (std::size_t at = 0; at < chunk.size(); at += kFrameSamples) {
      const auto frame = chunk.subspan(at, std::min(kFrameSamples, chunk.size() - at));
      const double level = frame_level_db(frame);
      floor_db_ = level < floor_db_ ? level : floor_db_ + kFloorRisePerFrameDb;
      const bool speech = level > std::max(floor_db_ + kSpeechAboveFloorDb, kSpeechMinimumDb);
      const std::int64_t frame_start = position_;
      position_ += static_cast<std::int64_t>(frame.size());

      if (!speech_seen_) {
        if (!speech) {
          keep_preroll(frame);
          continue;
        }
        if (!decoder_->start_utterance()) continue;
        speech_seen_ = true;
        utterance_start_ = frame_start - static_cast<std::int64_t>(preroll_.size());
        first_speech_ = frame_start;
        decoder_->process(preroll_);
        preroll_.clear();
        batch_begin = at;
      }
      if (speech) last_speech_end_ = position_;
      const bool pause = position_ - last_speech_end_ >= kPauseSamples;
      const bool too_long = position_ - utterance_start_ >= kMaxUtteranceSamples;
      if (pause || too_long) {
        decoder_->process(chunk.subspan(batch_begin, at + frame.size() - batch_begin));
        batch_begin = at + frame.size();
        finish_utterance();
        if (cancelled()) return;
      }
    }
    if (!speech_seen_) return;
    decoder_->process(chunk.subspan(batch_begin));
    std::string text = decoder_->hypothesis();
    if (text.empty() || text == last_partial_) return;
    last_partial_ = text;
    AnalyzerResult volatile_result{
        std::move(text), {}, seconds(first_speech_), seconds(position_), false};
    deliver(volatile_result);
  }

  void keep_preroll(std::span<const int16_t> frame) {
    preroll_.insert(preroll_.end(), frame.begin(), frame.end());
    if (preroll_.size() > kPrerollSamples) {
      preroll_.erase(preroll_.begin(), preroll_.begin() + static_cast<std::ptrdiff_t>(
                                                              preroll_.size() - kPrerollSamples));
    }
  }

  // Closes the open utterance with its final result. A final without words is delivered too:
  // it is what closes a segment that the utterance's volatile results opened.
  void finish_utterance() {
    if (!speech_seen_) return;
    speech_seen_ = false;
    last_partial_.clear();
    AnalyzerResult final_result;
    final_result.is_final = true;
    if (decoder_->end_utterance()) final_result.runs = decoder_->words(seconds(utterance_start_));
    for (const WordSegment& word : final_result.runs) {
      if (!final_result.text.empty()) final_result.text += ' ';
      final_result.text += word.substring;
    }
    final_result.range_start = seconds(first_speech_);
    final_result.range_end = seconds(last_speech_end_);
    deliver(final_result);
    detail::release_freed_memory();
  }

  void deliver(const AnalyzerResult& result) {
    if (callbacks_.on_result && !cancelled()) callbacks_.on_result(result);
  }

  void end(AnalyzerCallbacks::End how, const std::string& message) {
    if (callbacks_.on_end) callbacks_.on_end(how, message);
  }

  const SpeechModel model_;
  const DecoderOptions options_;
  const AnalyzerCallbacks callbacks_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<int16_t>> pending_;
  bool input_ended_ = false;
  bool cancelled_ = false;

  // Stream thread only:
  detail::DecoderLease decoder_{nullptr, {}};
  double floor_db_ = -70;
  std::int64_t position_ = 0;  // samples decoded since the stream began
  std::int64_t utterance_start_ = 0;
  std::int64_t first_speech_ = 0;
  std::int64_t last_speech_end_ = 0;
  bool speech_seen_ = false;  // an utterance is open
  std::string last_partial_;
  std::vector<int16_t> preroll_;

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

std::unique_ptr<AnalyzerStream> start_analyzer(const SpeechModel& model,
                                               AnalyzerCallbacks callbacks,
                                               const DecoderOptions& options) {
  if (!model.installed) return nullptr;
  return std::make_unique<PocketsphinxAnalyzer>(model, std::move(callbacks), options);
}

}  // namespace tev::speech
