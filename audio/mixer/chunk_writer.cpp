#include "audio/mixer/chunk_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TevAudio {

namespace media = tev::media;

namespace {

void syncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ChunkWriter::ChunkWriter(media::Media& media, std::filesystem::path finalPath)
    : media_(media), finalPath_(std::move(finalPath)) {
  partialPath_ = finalPath_;
  partialPath_ += ".partial";
}

ChunkWriter::~ChunkWriter() {
  if (file_) discard();
}

TevResult<std::unique_ptr<ChunkWriter>> ChunkWriter::create(media::Media& media,
                                                            std::filesystem::path finalPath) {
  std::unique_ptr<ChunkWriter> chunk(new ChunkWriter(media, std::move(finalPath)));
  std::error_code ignored;
  std::filesystem::remove(chunk->partialPath_, ignored);
  auto file = media.createWriter(chunk->partialPath_, media::WriterSettings{kRate, kBitRate});
  if (!file) return tevFail("encode_error", "create output: " + media::describe(file.error()));
  chunk->file_ = std::move(*file);
  return chunk;
}

TevResult<void> ChunkWriter::write(std::span<const float> frames) {
  if (!file_) return tevFail("encode_error", "output closed");
  auto written = file_->write(frames);
  if (!written) return tevFail("encode_error", "encode: " + media::describe(written.error()));
  frames_ += static_cast<int64_t>(frames.size());
  return {};
}

TevResult<void> ChunkWriter::finish() {
  if (!file_) return tevFail("encode_error", "output closed");
  auto file = std::move(file_);
  auto finished = file->finish();
  file.reset();
  std::error_code ignored;
  if (!finished) {
    std::filesystem::remove(partialPath_, ignored);
    return tevFail("encode_error", "encode: " + media::describe(finished.error()));
  }
  auto verify = media_.openReader(partialPath_);
  if (!verify || (*verify)->lengthFrames() <= 0) {
    std::filesystem::remove(partialPath_, ignored);
    return tevFail("encode_error", "output did not verify");
  }
  verify->reset();
  ::chmod(partialPath_.c_str(), 0600);
  syncPath(partialPath_, O_RDONLY);
  if (std::rename(partialPath_.c_str(), finalPath_.c_str()) != 0) {
    const int err = errno;
    std::filesystem::remove(partialPath_, ignored);
    return tevFail("encode_error", std::string("rename failed: ") + std::strerror(err));
  }
  syncPath(finalPath_.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

void ChunkWriter::discard() {
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(partialPath_, ignored);
}

}  // namespace TevAudio
