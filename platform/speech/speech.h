#pragma once

// On-device speech recognition as live transcription uses it, in two shapes:
//  - the recognizer layer: one request at a time, partial results after each block of audio and
//    a final result when the request's audio ends, with word times relative to the request's
//    first sample (nothing is cut from the audio, so the times are exact);
//  - the analyzer layer: one continuous stream that finds pauses itself, with volatile results
//    while speech goes on, a final result at each pause and at the end of input (one without
//    words when none was heard, so that every utterance ends with a final), and word times
//    in seconds since the stream's first sample.
// Both decode 16 kHz mono audio with the speech models installed on the machine; nothing is
// ever downloaded.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tev::speech {

inline constexpr double kSampleRate = 16000;

// One language model set of the catalog.
struct SpeechModel {
  std::string locale;   // the model's own locale identifier, e.g. "en_US"
  std::string package;  // the Debian package that installs it
  std::filesystem::path acoustic_model;
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
  bool installed = false;  // every file above exists
};

// The models this build knows of. A locale reaches a model only through this table: the locale
// text never becomes part of a path.
class ModelCatalog {
 public:
  // Looks for the known models under root (the distribution's model folder by default).
  [[nodiscard]] static ModelCatalog scan(
      const std::filesystem::path& root = "/usr/share/pocketsphinx/model");

  // The model serving a locale identifier ("en_US", "en-US", "en_GB.UTF-8", "C" ...), installed
  // or not; none when no model of the table speaks its language.
  [[nodiscard]] std::optional<SpeechModel> find(std::string_view locale) const;

 private:
  std::vector<SpeechModel> models_;
};

// Settings of a decoder. A grammar (JSGF text) restricts recognition to its sentences, which
// tests use to check words reliably; without one the model's full language model is used.
struct DecoderOptions {
  std::optional<std::string> grammar;
  bool operator==(const DecoderOptions&) const = default;
};

struct WordSegment {
  std::string substring;
  double timestamp = 0;  // seconds
  double duration = 0;   // seconds
};

// ---- Recognizer layer ----------------------------------------------------------------------

struct Transcription {
  std::string formatted_string;
  std::vector<WordSegment> segments;  // relative to the request's first sample; final only
};

struct RecognitionResult {
  Transcription best_transcription;
  bool is_final = false;
};

struct RecognitionError {
  std::string domain;
  int code = 0;
  std::string description;
};

// One recognition request. Any thread; nothing blocks.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  virtual void append(std::span<const float> samples) = 0;  // 16 kHz mono
  virtual void end_audio() = 0;  // the final result follows once the audio is decoded
  virtual void cancel() = 0;     // no further results for this request
};

// Called on the recognizer's own thread, one call at a time: a result, or an error.
using RecognitionHandler =
    std::function<void(const RecognitionResult* result, const RecognitionError* error)>;

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Requests are decoded in the order their audio arrives; a request that still has audio
  // when another one gets some is ended first (its final result is delivered).
  [[nodiscard]] virtual std::shared_ptr<RecognitionTask> start_task(RecognitionHandler handler) = 0;
};

// None when the model is not installed. Returns at once; the decoder loads on the recognizer's
// thread (or comes from the cache of decoders kept between recordings).
[[nodiscard]] std::unique_ptr<Recognizer> make_recognizer(const SpeechModel& model,
                                                          const DecoderOptions& options = {});

// ---- Analyzer layer ------------------------------------------------------------------------

struct AnalyzerResult {
  std::string text;
  std::vector<WordSegment> runs;  // words, in seconds since the stream's first sample
  double range_start = 0;         // the result's own range, in the same seconds
  double range_end = 0;
  bool is_final = false;
};

struct AnalyzerCallbacks {
  // In order, one at a time, on the stream's own thread.
  std::function<void(const AnalyzerResult&)> on_result;
  // Exactly once, last: the sequence ended normally (no error), was cancelled, or failed.
  enum class End { Finished, Cancelled, Failed };
  std::function<void(End how, const std::string& message)> on_end;
};

class AnalyzerStream {
 public:
  virtual ~AnalyzerStream() = default;  // cancels, and waits for the stream's thread
  // Any thread; never blocks (the input is unbounded).
  virtual void append(std::span<const int16_t> samples) = 0;  // 16 kHz mono
  // End of input: what was given is decoded, its final result delivered, then on_end(Finished).
  virtual void finish_input() = 0;
  // Cut short: audio not yet decoded is dropped, no further result, on_end(Cancelled) follows.
  virtual void cancel() = 0;
};

[[nodiscard]] std::unique_ptr<AnalyzerStream> start_analyzer(const SpeechModel& model,
                                                             AnalyzerCallbacks callbacks,
                                                             const DecoderOptions& options = {});

// Loads a decoder for the model in the background so that the next start does not wait.
void preload(const SpeechModel& model, const DecoderOptions& options = {});

// Loads a decoder for the model now, or finds one kept from an earlier load, and leaves it for
// the next start; false when the model is not installed or cannot be loaded. Blocks for the load
// (about a second of CPU the first time): call it off any thread that must stay responsive.
[[nodiscard]] bool load(const SpeechModel& model, const DecoderOptions& options = {});

}  // namespace tev::speech
