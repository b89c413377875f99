#pragma once

// A pocketsphinx decoder with its configuration, and the cache of decoders kept between uses:
// loading the acoustic and language models costs about a second of CPU, which live transcription
// must not pay at every start.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/speech/speech.h"

namespace tev::speech::detail {

inline constexpr double kFramesPerSecond = 100;

class Decoder {
 public:
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Null when the model cannot be loaded. Slow: call off any thread that must stay responsive.
  // Reached through acquire_decoder, which loads one decoder at a time.
  [[nodiscard]] static std::unique_ptr<Decoder> load(const SpeechModel& model,
                                                     const DecoderOptions& options);

  bool start_utterance();
  void process(std::span<const int16_t> samples);
  bool end_utterance();
  [[nodiscard]] bool in_utterance() const { return in_utterance_; }
  // The current best hypothesis: partial during an utterance, final after its end.
  [[nodiscard]] std::string hypothesis();
  // Words of the finished utterance, fillers left out, offset by the utterance's start.
  [[nodiscard]] std::vector<WordSegment> words(double utterance_start_seconds);

 private:
  struct Handles;
  explicit Decoder(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
  bool in_utterance_ = false;
};

struct DecoderReturn {
  std::string key;
  void operator()(Decoder* decoder) const;
};
using DecoderLease = std::unique_ptr<Decoder, DecoderReturn>;

// An idle decoder for the model from the cache, or a newly loaded one; null when loading fails.
// A caller that waits for another's load takes the decoder that load leaves idle, if any.
// A lease returns its decoder to the cache when it is released.
[[nodiscard]] DecoderLease acquire_decoder(const SpeechModel& model, const DecoderOptions& options);

// Called on a stream's thread once an utterance's final result is out: gives the pages that the
// decoders' searches freed back to the system, at most once every kReleaseSpacing across the
// process. Each utterance's search allocates and drops some hundred thousand small lattice and
// search nodes; glibc keeps the pages they freed resident in the arenas of the threads that used
// them, so a long recording's resident memory rose by a few MiB at every long utterance while
// the memory in use stayed flat. One release walks every arena and takes 5-80 ms on a busy
// machine, hence the spacing; the capture callbacks do not allocate, so they never wait for it.
inline constexpr std::chrono::seconds kReleaseSpacing{30};
void release_freed_memory();

// Pocketsphinx's decoding of 16-bit samples, from our Float32.
void to_pcm16(std::span<const float> in, std::vector<int16_t>& out);

}  // namespace tev::speech::detail
