// AAC-LC in an M4A container, written through our own file descriptor so that the file is
// created with mode 0600 and every write error reaches the caller.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/media/linux/ffmpeg_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace tev::media::ffmpeg {
namespace {

// The encoder refuses a frame that holds a NaN, an infinity or a value near one, and the file
// ends there: a source that broke (an output looped back into itself grows until it is
// infinite) would cost the rest of the segment. Such a sample becomes silence, and a finite one
// is held within 12 dB over full scale, beyond any real audio, so that audio louder than full
// scale keeps its shape.
constexpr float kLoudest = 4.0f;
float audible(float sample) {
  return std::isfinite(sample) ? std::clamp(sample, -kLoudest, kLoudest) : 0.0f;
}

constexpr int kIoBufferSize = 64 * 1024;

int writeToFd(void* opaque, uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : position;
}

class FfmpegAacWriter final : public AacWriter {
 public:
  Result<void, MediaError> open(const std::filesystem::path& path, const WriterSettings& settings);
  Result<void, MediaError> write(std::span<const float> samples) override;
  Result<void, MediaError> finish() override;
  int64_t framesWritten() const override { return framesWritten_; }
  bool createdFile() const { return fdForIo_ >= 0; }

 private:
  Result<void, MediaError> sendFrame(bool lastFrame);
  Result<void, MediaError> drainPackets();
  Result<void, MediaError> fail(MediaError error) {
    broken_ = true;
    return tev::fail(std::move(error));
  }

  FileDescriptor file_;
  int fdForIo_ = -1;  // what the I/O callbacks read; stays valid while file_ is open
  CodecContextPtr codec_;
  OutputPtr muxer_;
  IoContextPtr io_;
  FramePtr frame_;
  PacketPtr packet_;
  int frameFill_ = 0;
  int64_t framesWritten_ = 0;
  int64_t nextPts_ = 0;
  bool broken_ = false;
  bool finished_ = false;
};

Result<void, MediaError> FfmpegAacWriter::open(const std::filesystem::path& path,
                                               const WriterSettings& settings) {
  if (settings.sampleRate <= 0 || settings.bitRate <= 0) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "sample rate or bit rate"});
  }
  file_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file_.get() < 0) return tev::fail(errnoError("open", errno));
  // O_TRUNC keeps the mode of a file that already existed.
  if (::fchmod(file_.get(), 0600) != 0) return tev::fail(errnoError("chmod", errno));
  fdForIo_ = file_.get();

  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (encoder == nullptr) return tev::fail(MediaError{MediaErrorKind::Codec, "no AAC encoder"});
  codec_.reset(avcodec_alloc_context3(encoder));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!codec_ || !frame_ || !packet_) {
    return tev::fail(MediaError{MediaErrorKind::Internal, "out of memory"});
  }
  codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec_->sample_rate = settings.sampleRate;
  codec_->bit_rate = settings.bitRate;
  codec_->profile = FF_PROFILE_AAC_LOW;
  codec_->time_base = AVRational{1, settings.sampleRate};
  av_channel_layout_default(&codec_->ch_layout, 1);

  AVFormatContext* muxer = nullptr;
  // The "ipod" muxer writes the M4A brand; it is what FFmpeg picks for ".m4a" names too.
  int rc = avformat_alloc_output_context2(&muxer, nullptr, "ipod", nullptr);
  if (rc < 0 || muxer == nullptr) return tev::fail(avError(MediaErrorKind::Internal, "muxer", rc));
  muxer_.reset(muxer);
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // The fast quantiser search costs half of the default two-loop search's CPU on tones and a
  // quarter on speech, and at 64 kbit/s for one channel it keeps the waveform closer to the
  // input (measured: speech 29.6 against 18.0 dB SNR, a pink-noise and a chord sample a little
  // better too). Recording runs for hours beside a call, so the encoder is its largest cost.
  AVDictionary* codecOptions = nullptr;
  av_dict_set(&codecOptions, "aac_coder", "fast", 0);
  rc = avcodec_open2(codec_.get(), encoder, &codecOptions);
  av_dict_free(&codecOptions);
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Codec, "encoder", rc));

  AVStream* stream = avformat_new_stream(muxer_.get(), nullptr);
  if (stream == nullptr) return tev::fail(MediaError{MediaErrorKind::Internal, "out of memory"});
  rc = avcodec_parameters_from_context(stream->codecpar, codec_.get());
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Internal, "stream", rc));
  stream->time_base = codec_->time_base;

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return tev::fail(MediaError{MediaErrorKind::Internal, "out of memory"});
  io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &fdForIo_, nullptr, writeToFd, seekFd));
  if (!io_) {
    av_free(buffer);
    return tev::fail(MediaError{MediaErrorKind::Internal, "out of memory"});
  }
  muxer_->pb = io_.get();
  muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;

  // The movie's time scale defaults to 1/1000 s, which rounds the edit list, and with it the
  // file's length, to whole milliseconds: count it in frames instead.
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "movie_timescale", settings.sampleRate, 0);
  rc = avformat_write_header(muxer_.get(), &options);
  av_dict_free(&options);
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Io, "write header", rc));

  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = settings.sampleRate;
  frame_->nb_samples = codec_->frame_size;
  rc = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
  if (rc >= 0) rc = av_frame_get_buffer(frame_.get(), 0);
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Internal, "frame", rc));
  return {};
}

Result<void, MediaError> FfmpegAacWriter::write(std::span<const float> samples) {
  if (finished_ || broken_) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "writer is closed"});
  }
  while (!samples.empty()) {
    if (frameFill_ == 0) {
      // The encoder may still hold a reference to the previous frame's buffer.
      const int rc = av_frame_make_writable(frame_.get());
      if (rc < 0) return fail(avError(MediaErrorKind::Internal, "frame", rc));
    }
    const int room = codec_->frame_size - frameFill_;
    const int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(room), samples.size()));
    auto* plane = reinterpret_cast<float*>(frame_->data[0]);
    std::transform(samples.data(), samples.data() + count, plane + frameFill_, audible);
    frameFill_ += count;
    framesWritten_ += count;
    samples = samples.subspan(static_cast<size_t>(count));
    if (frameFill_ == codec_->frame_size) {
      auto sent = sendFrame(false);
      if (!sent) return sent;
    }
  }
  return {};
}

Result<void, MediaError> FfmpegAacWriter::sendFrame(bool lastFrame) {
  frame_->nb_samples = frameFill_;
  frame_->pts = nextPts_;
  nextPts_ += frameFill_;
  frameFill_ = 0;
  const int rc = avcodec_send_frame(codec_.get(), frame_.get());
  if (rc < 0) return fail(avError(MediaErrorKind::Codec, "encode", rc));
  if (!lastFrame) frame_->nb_samples = codec_->frame_size;
  return drainPackets();
}

Result<void, MediaError> FfmpegAacWriter::drainPackets() {
  for (;;) {
    int rc = avcodec_receive_packet(codec_.get(), packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return fail(avError(MediaErrorKind::Codec, "encode", rc));
    AVStream* stream = muxer_->streams[0];
    av_packet_rescale_ts(packet_.get(), codec_->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    rc = av_write_frame(muxer_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (rc < 0) return fail(avError(MediaErrorKind::Io, "write", rc));
    if (io_->error < 0) return fail(avError(MediaErrorKind::Io, "write", io_->error));
  }
}

Result<void, MediaError> FfmpegAacWriter::finish() {
  if (finished_ || broken_) {
    return tev::fail(MediaError{MediaErrorKind::InvalidArgument, "writer is closed"});
  }
  finished_ = true;
  // The encoder takes a short last frame and counts only its real samples, so the
  // container's duration is exactly the frames written.
  if (frameFill_ > 0) {
    auto sent = sendFrame(true);
    if (!sent) return sent;
  }
  int rc = avcodec_send_frame(codec_.get(), nullptr);
  if (rc < 0) return fail(avError(MediaErrorKind::Codec, "encode", rc));
  auto drained = drainPackets();
  if (!drained) return drained;
  rc = av_write_trailer(muxer_.get());
  if (rc < 0) return fail(avError(MediaErrorKind::Io, "write trailer", rc));
  avio_flush(io_.get());
  if (io_->error < 0) return fail(avError(MediaErrorKind::Io, "write", io_->error));
  const int fd = file_.release();
  if (::close(fd) != 0) return fail(errnoError("close", errno));
  return {};
}

}  // namespace

Result<std::unique_ptr<AacWriter>, MediaError> createAacWriter(const std::filesystem::path& path,
                                                               const WriterSettings& settings) {
  auto writer = std::make_unique<FfmpegAacWriter>();
  auto opened = writer->open(path, settings);
  if (!opened) {
    // Leave no empty or half-made file behind a failed start.
    if (writer->createdFile()) {
      writer.reset();
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return tev::fail(opened.error());
  }
  return std::unique_ptr<AacWriter>(std::move(writer));
}

}  // namespace tev::media::ffmpeg
