// tev_audio_mix: checks the paths, then runs the offline mixer on a thread of its own at a
// lower CPU priority than capture, so a long mix never starves a recording in progress; the
// caller blocks until it is done.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "audio/core/utf8.h"
#include "audio/include/tev_audio.h"
#include "audio/mixer/mixer.h"

namespace TevAudio {
namespace {

constexpr int kMixNice = 10;

// An absolute path with "." and ".." resolved and no trailing separator; empty when the
// argument is unusable.
std::filesystem::path directoryArgument(const char* text) {
  if (text == nullptr) return {};
  const std::string_view view(text);
  if (view.empty() || !isValidUtf8(view)) return {};
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(view), error);
  if (error) return {};
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  return path;
}

void lowerThisThreadsPriority() {
  // Linux applies nice values per thread. SCHED_BATCH also tells the scheduler this thread is
  // throughput work that may wait behind interactive and audio threads.
  const sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0 && current < kMixNice) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kMixNice);
  }
}

}  // namespace
}  // namespace TevAudio

extern "C" int32_t tev_audio_mix(const char* sessionDir, const char* outDir,
                                 int32_t maxChunkSeconds) {
  using namespace TevAudio;
  const std::filesystem::path session = directoryArgument(sessionDir);
  const std::filesystem::path output = directoryArgument(outDir);
  if (session.empty() || output.empty()) return -2;
  std::error_code error;
  if (!std::filesystem::is_directory(session, error)) return -2;

  int32_t code = -4;
  try {
    std::jthread worker([&] {
      lowerThisThreadsPriority();
      try {
        auto media = tev::media::createFfmpegMedia();
        code = TevAudioMixer::mix(*media, session, output, maxChunkSeconds).code;
      } catch (...) {
        // An exception (out of memory) must not cross into the caller; any chunk in progress
        // was discarded on the way out.
        code = -4;
      }
    });
  } catch (const std::system_error&) {
    return -4;  // no thread could be started
  }
  return code;
}
