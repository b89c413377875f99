#pragma once

// Owners and error helpers shared by the FFmpeg implementation files. FFmpeg's types are only
// declared here; their headers stay inside the .cpp files.
#include <memory>
#include <string_view>

#include "platform/media/media.h"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwrContext;
}

namespace tev::media::ffmpeg {

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const;
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const;
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const;
};
struct InputDeleter {
  void operator()(AVFormatContext* context) const;
};
struct OutputDeleter {  // a muxer context without its own I/O
  void operator()(AVFormatContext* context) const;
};
struct IoContextDeleter {  // a custom I/O context together with its buffer
  void operator()(AVIOContext* context) const;
};
struct SwrDeleter {
  void operator()(SwrContext* context) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// A plain file descriptor, closed on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// "<step>: <FFmpeg's text for code>".
MediaError avError(MediaErrorKind kind, std::string_view step, int code);
// "<step>: <strerror(err)>", kind Io.
MediaError errnoError(std::string_view step, int err);

Result<std::unique_ptr<AacWriter>, MediaError> createAacWriter(const std::filesystem::path& path,
                                                               const WriterSettings& settings);
Result<std::unique_ptr<AudioReader>, MediaError> openAudioReader(const std::filesystem::path& path);
Result<std::unique_ptr<Resampler>, MediaError> createSwrResampler(
    const ResamplerSettings& settings);

}  // namespace tev::media::ffmpeg
