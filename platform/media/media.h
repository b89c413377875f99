#pragma once

// Media port: AAC-in-M4A writing, reading back as mono Float32, and sample-rate conversion.
//
// Every object here belongs to one thread at a time (the track writer's queue, the mixer's
// thread); none is thread-safe and every call may block on file I/O or codec work, so none is
// ever called from a real-time audio callback.
//
// Frame counts are exact: a file written with N frames reports N as its length and reads back
// exactly N frames. The encoder's priming and the decoder's trailing padding never show.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/base/result.h"

namespace tev::media {

enum class MediaErrorKind {
  InvalidArgument,  // a rate, bit rate, channel count or buffer the call cannot work with
  Io,               // the file cannot be created, opened, written or closed
  Format,           // the file is not a readable audio container or holds no audio stream
  Codec,            // the encoder, decoder or resampler failed or is missing
  Internal,         // allocation failures and broken invariants
};

struct MediaError {
  MediaErrorKind kind = MediaErrorKind::Internal;
  // What failed, for logs and the "<error>" part of event messages ("open: Permission denied").
  std::string detail;
};

// "<kind>: <detail>", the text an event message or a log line shows.
std::string describe(const MediaError& error);

struct WriterSettings {
  int sampleRate = 48000;  // Hz; also the rate of the samples handed to write()
  int bitRate = 64000;     // bit/s, AAC-LC
};

// Writes one mono AAC file (.m4a). The file is created with mode 0600 (an existing file is
// truncated and its mode set to 0600). Dropping a writer without finish() closes the file,
// which is then incomplete: the caller deletes it.
class AacWriter {
 public:
  virtual ~AacWriter() = default;

  // Appends mono Float32 samples at the writer's rate. Allocation-free once the first packet
  // is out: samples are buffered into whole encoder frames.
  [[nodiscard]] virtual Result<void, MediaError> write(std::span<const float> samples) = 0;

  // Encodes what is buffered, drains the encoder, writes the container's index and closes the
  // file. Called once; write() and finish() fail afterwards.
  [[nodiscard]] virtual Result<void, MediaError> finish() = 0;

  // Frames accepted by write() so far.
  [[nodiscard]] virtual int64_t framesWritten() const = 0;
};

// Reads the first audio stream of a file as mono Float32 at the file's own rate (several
// channels are averaged). lengthFrames() is the container's duration in frames; read() never
// yields more than that in total, so the decoder's trailing padding is cut.
class AudioReader {
 public:
  virtual ~AudioReader() = default;

  [[nodiscard]] virtual int sampleRate() const = 0;
  [[nodiscard]] virtual int64_t lengthFrames() const = 0;

  // Fills `out` from the front and answers the number of frames stored; 0 means the end.
  // A short answer does not mean the end: call again until 0.
  [[nodiscard]] virtual Result<size_t, MediaError> read(std::span<float> out) = 0;
};

struct ResamplerSettings {
  double inputRate = 48000;
  int outputRate = 48000;
  int inputChannels = 1;  // interleaved input; output is always mono (channels averaged)
  // From 0 (quickest, shortest filter) to 127 (best); the tracks and their readers use 96.
  int quality = 96;
};

// Converts a stream of samples from one rate to another. Rates must be positive; the input
// rate may carry a fraction (a device clock of 44,099.7 Hz).
class Resampler {
 public:
  virtual ~Resampler() = default;

  // The most frames process() or flush() can answer for `inputFrames` frames of input;
  // size `out` with it.
  [[nodiscard]] virtual int64_t maxOutputFrames(int64_t inputFrames) const = 0;

  // Converts `input` (inputChannels interleaved samples per frame; a partial frame is an
  // InvalidArgument) and stores what is ready into `out`, answering the frame count. An `out`
  // smaller than maxOutputFrames(input frames) is an InvalidArgument.
  [[nodiscard]] virtual Result<size_t, MediaError> process(std::span<const float> input,
                                                           std::span<float> out) = 0;

  // Drains the filter's delay at the end of a stream into `out` (sized with
  // maxOutputFrames(0)) and resets, so the next process() starts a new stream.
  [[nodiscard]] virtual Result<size_t, MediaError> flush(std::span<float> out) = 0;

  // Drops whatever is buffered and starts a new stream.
  virtual void reset() = 0;
};

// The port: one factory for the three kinds of object. main (or a C entry point of the audio
// module) chooses the implementation; tests may use the fake.
class Media {
 public:
  virtual ~Media() = default;

  [[nodiscard]] virtual Result<std::unique_ptr<AacWriter>, MediaError> createWriter(
      const std::filesystem::path& path, const WriterSettings& settings) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<AudioReader>, MediaError> openReader(
      const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Resampler>, MediaError> createResampler(
      const ResamplerSettings& settings) = 0;
};

// The FFmpeg implementation (libavcodec's AAC encoder and decoder, the MP4 muxer, swresample).
std::unique_ptr<Media> createFfmpegMedia();

}  // namespace tev::media
