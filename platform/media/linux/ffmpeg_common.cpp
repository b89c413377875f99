#include "platform/media/linux/ffmpeg_common.h"

#include <unistd.h>

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace tev::media::ffmpeg {

void CodecContextDeleter::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}
void FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void InputDeleter::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void OutputDeleter::operator()(AVFormatContext* context) const { avformat_free_context(context); }
void IoContextDeleter::operator()(AVIOContext* context) const {
  // The buffer may have been replaced by FFmpeg; free whichever one the context holds now.
  av_freep(&context->buffer);
  avio_context_free(&context);
}
void SwrDeleter::operator()(SwrContext* context) const { swr_free(&context); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

MediaError avError(MediaErrorKind kind, std::string_view step, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return MediaError{kind, std::string(step) + ": " + text};
}

MediaError errnoError(std::string_view step, int err) {
  return MediaError{MediaErrorKind::Io, std::string(step) + ": " + std::strerror(err)};
}

}  // namespace tev::media::ffmpeg
