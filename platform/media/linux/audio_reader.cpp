// Decodes the first audio stream of a file to mono Float32. The container's duration is the
// truth about the length: FFmpeg's AAC decoder gives back the encoder's padding of the last
// frame as extra samples, which are cut here, while the priming at the start is already
// dropped by the demuxer's edit list handling.
#include <algorithm>
#include <cerrno>

#include "platform/media/linux/ffmpeg_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace tev::media::ffmpeg {
namespace {

// One sample of channel `channel` at frame `index`, as a float in [-1, 1].
float sampleAt(const AVFrame& frame, int channel, int index) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
  const size_t at = planar ? static_cast<size_t>(index)
                           : static_cast<size_t>(index) * static_cast<size_t>(channels) +
                                 static_cast<size_t>(channel);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(base)[at]);
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(reinterpret_cast<const int16_t*>(base)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const int32_t*>(base)[at]) /
                                2147483648.0);
    case AV_SAMPLE_FMT_U8:
      return (static_cast<float>(base[at]) - 128.0f) / 128.0f;
    default:
      return 0.0f;
  }
}

bool supportedFormat(int format) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_U8:
      return true;
    default:
      return false;
  }
}

class FfmpegAudioReader final : public AudioReader {
 public:
  Result<void, MediaError> open(const std::filesystem::path& path);
  int sampleRate() const override { return sampleRate_; }
  int64_t lengthFrames() const override { return lengthFrames_; }
  Result<size_t, MediaError> read(std::span<float> out) override;

 private:
  // Makes frame_ hold undelivered samples; answers false at the end of the stream.
  Result<bool, MediaError> nextFrame();

  InputPtr input_;
  CodecContextPtr codec_;
  FramePtr frame_;
  PacketPtr packet_;
  int streamIndex_ = -1;
  int sampleRate_ = 0;
  int64_t lengthFrames_ = 0;
  int64_t delivered_ = 0;
  int frameOffset_ = 0;  // samples of frame_ already delivered
  bool frameHeld_ = false;
  bool inputDone_ = false;
  bool decoderDone_ = false;
};

Result<void, MediaError> FfmpegAudioReader::open(const std::filesystem::path& path) {
  AVFormatContext* input = nullptr;
  int rc = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    const bool io = rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EISDIR);
    return tev::fail(avError(io ? MediaErrorKind::Io : MediaErrorKind::Format, "open", rc));
  }
  input_.reset(input);
  rc = avformat_find_stream_info(input_.get(), nullptr);
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Format, "probe", rc));
  const AVCodec* decoder = nullptr;
  streamIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex_ < 0 || decoder == nullptr) {
    return tev::fail(MediaError{MediaErrorKind::Format, "no audio stream"});
  }
  const AVStream* stream = input_->streams[streamIndex_];
  codec_.reset(avcodec_alloc_context3(decoder));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!codec_ || !frame_ || !packet_) {
    return tev::fail(MediaError{MediaErrorKind::Internal, "out of memory"});
  }
  rc = avcodec_parameters_to_context(codec_.get(), stream->codecpar);
  if (rc >= 0) rc = avcodec_open2(codec_.get(), decoder, nullptr);
  if (rc < 0) return tev::fail(avError(MediaErrorKind::Codec, "decoder", rc));
  sampleRate_ = codec_->sample_rate;
  if (sampleRate_ <= 0) return tev::fail(MediaError{MediaErrorKind::Format, "no sample rate"});

  const AVRational perFrame{1, sampleRate_};
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    lengthFrames_ = av_rescale_q_rnd(stream->duration, stream->time_base, perFrame,
                                     static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  } else if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
    lengthFrames_ = av_rescale_q_rnd(input_->duration, AVRational{1, AV_TIME_BASE}, perFrame,
                                     static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  } else {
    return tev::fail(MediaError{MediaErrorKind::Format, "unknown duration"});
  }
  return {};
}

Result<bool, MediaError> FfmpegAudioReader::nextFrame() {
  while (!decoderDone_) {
    int rc = avcodec_receive_frame(codec_.get(), frame_.get());
    if (rc == 0) {
      if (!supportedFormat(frame_->format) || frame_->ch_layout.nb_channels < 1) {
        return tev::fail(MediaError{MediaErrorKind::Format, "unsupported sample format"});
      }
      frameOffset_ = 0;
      frameHeld_ = true;
      return true;
    }
    if (rc == AVERROR_EOF) {
      decoderDone_ = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) return tev::fail(avError(MediaErrorKind::Codec, "decode", rc));
    if (inputDone_) {
      // Already drained and still asked for input: nothing more will come.
      decoderDone_ = true;
      break;
    }
    for (;;) {
      rc = av_read_frame(input_.get(), packet_.get());
      if (rc == AVERROR_EOF) {
        inputDone_ = true;
        rc = avcodec_send_packet(codec_.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) {
          return tev::fail(avError(MediaErrorKind::Codec, "decode", rc));
        }
        break;
      }
      if (rc < 0) return tev::fail(avError(MediaErrorKind::Format, "read", rc));
      if (packet_->stream_index != streamIndex_) {
        av_packet_unref(packet_.get());
        continue;
      }
      rc = avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        return tev::fail(avError(MediaErrorKind::Codec, "decode", rc));
      }
      break;
    }
  }
  return false;
}

Result<size_t, MediaError> FfmpegAudioReader::read(std::span<float> out) {
  size_t stored = 0;
  while (stored < out.size() && delivered_ < lengthFrames_) {
    if (!frameHeld_ || frameOffset_ >= frame_->nb_samples) {
      frameHeld_ = false;
      auto more = nextFrame();
      if (!more) return tev::fail(more.error());
      if (!*more) break;
      continue;
    }
    const int64_t wanted =
        std::min<int64_t>(static_cast<int64_t>(out.size() - stored), lengthFrames_ - delivered_);
    const int count =
        static_cast<int>(std::min<int64_t>(wanted, frame_->nb_samples - frameOffset_));
    const int channels = frame_->ch_layout.nb_channels;
    if (channels == 1 && frame_->format == AV_SAMPLE_FMT_FLTP) {
      const auto* plane = reinterpret_cast<const float*>(frame_->extended_data[0]);
      std::copy_n(plane + frameOffset_, count, out.data() + stored);
    } else {
      for (int i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += sampleAt(*frame_, c, frameOffset_ + i);
        out[stored + static_cast<size_t>(i)] = sum / static_cast<float>(channels);
      }
    }
    frameOffset_ += count;
    stored += static_cast<size_t>(count);
    delivered_ += count;
  }
  return stored;
}

}  // namespace

Result<std::unique_ptr<AudioReader>, MediaError> openAudioReader(
    const std::filesystem::path& path) {
  auto reader = std::make_unique<FfmpegAudioReader>();
  auto opened = reader->open(path);
  if (!opened) return tev::fail(opened.error());
  return std::unique_ptr<AudioReader>(std::move(reader));
}

}  // namespace tev::media::ffmpeg
