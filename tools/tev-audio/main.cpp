// tev-audio: a developer's driver of the audio module, through its C entry points only.
//
//   tev-audio record DIR [--seconds N] [--no-system] [--pause-at S --resume-at S] [--levels]
//                        [--live[=LOCALE]]
//       Records DIR for N seconds (default 10), optionally pausing in between, then stops.
//       Prints "start <code>", each queued event as "event <json>", "levels <mic> <system>
//       <elapsed>" once a second with --levels, then "stop <code>" and "elapsed <seconds>".
//       --live switches live transcription on for the recording (the system's locale unless
//       one is given) and prints "live <code>"; its transcript events are printed like every
//       event, and after the stop the tool waits up to 5 s for the live "stopped" event.
//       Without --seconds it records until SIGINT or SIGTERM, which the module's clean-up
//       turns into a stop before the process ends.
//   tev-audio mix SESSION_DIR OUT_DIR [--max-chunk-seconds N]   prints "mix <result>"
//   tev-audio speakers                                          prints 1 or 0
//   tev-audio permission [--request]                             prints 0, 1 or 2
//
// The sound system is PulseAudio unless a development build is given TEV_AUDIO_BACKEND=fake (see
// the fake's settings).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tev_audio.h"

namespace {

// Prints the queued events; true when one of them was live transcription's "stopped".
bool printEvents() {
  std::vector<char> buffer(4096);
  bool liveStopped = false;
  while (true) {
    int32_t result = tev_audio_next_event(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (result == 0) return liveStopped;
    if (result < 0) {
      buffer.resize(static_cast<size_t>(~result) + 1);
      continue;
    }
    const std::string_view event(buffer.data());
    liveStopped = liveStopped || (event.find("\"type\":\"live\"") != std::string_view::npos &&
                                  event.find("\"code\":\"stopped\"") != std::string_view::npos);
    std::printf("event %s\n", buffer.data());
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: tev-audio record DIR [--seconds N] [--no-system] [--pause-at S "
               "--resume-at S] [--levels] [--live[=LOCALE]]\n"
               "       tev-audio mix SESSION_DIR OUT_DIR [--max-chunk-seconds N]\n"
               "       tev-audio speakers\n"
               "       tev-audio permission [--request]\n");
  return 2;
}

std::optional<double> number(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

int record(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* dir = argv[2];
  std::optional<double> seconds;
  std::optional<double> pauseAt, resumeAt;
  bool system = true;
  bool levels = false;
  bool live = false;
  std::optional<std::string> liveLocale;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::optional<double> {
      return i + 1 < argc ? number(argv[++i]) : std::nullopt;
    };
    if (option == "--seconds") {
      if (!(seconds = value())) return usage();
    } else if (option == "--pause-at") {
      if (!(pauseAt = value())) return usage();
    } else if (option == "--resume-at") {
      if (!(resumeAt = value())) return usage();
    } else if (option == "--no-system") {
      system = false;
    } else if (option == "--levels") {
      levels = true;
    } else if (option == "--live") {
      live = true;
    } else if (option.starts_with("--live=")) {
      live = true;
      liveLocale = option.substr(std::strlen("--live="));
    } else {
      return usage();
    }
  }
  const int32_t started = tev_audio_start(dir, system ? 1 : 0);
  std::printf("start %d\n", started);
  printEvents();
  std::fflush(stdout);
  if (started != 0) return 1;
  if (live) {
    std::printf("live %d\n", tev_live_set_enabled(1, liveLocale ? liveLocale->c_str() : nullptr));
    printEvents();
    std::fflush(stdout);
  }

  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  auto at = [&](double s) {
    return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  bool paused = false, resumed = false;
  auto nextLevels = at(1.0);
  while (!seconds || Clock::now() < at(*seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (pauseAt && !paused && Clock::now() >= at(*pauseAt)) {
      paused = true;
      std::printf("pause %d\n", tev_audio_pause());
    }
    if (resumeAt && paused && !resumed && Clock::now() >= at(*resumeAt)) {
      resumed = true;
      std::printf("resume %d\n", tev_audio_resume());
    }
    if (levels && Clock::now() >= nextLevels) {
      nextLevels += std::chrono::seconds(1);
      double mic = 0, sys = 0;
      tev_audio_levels(&mic, &sys);
      std::printf("levels %.2f %.2f %.3f\n", mic, sys, tev_audio_elapsed_seconds());
    }
    printEvents();
    std::fflush(stdout);
  }
  std::printf("stop %d\n", tev_audio_stop());
  bool liveStopped = printEvents();
  // The live tracks deliver their last finals within seconds of the stop.
  const auto stopWait = Clock::now() + std::chrono::seconds(5);
  while (live && !liveStopped && Clock::now() < stopWait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    liveStopped = printEvents();
    std::fflush(stdout);
  }
  std::printf("elapsed %.3f\n", tev_audio_elapsed_seconds());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "record") return record(argc, argv);
  if (command == "mix") {
    if (argc != 4 && argc != 6) return usage();
    int32_t maxChunk = 0;
    if (argc == 6) {
      if (std::strcmp(argv[4], "--max-chunk-seconds") != 0 || !number(argv[5])) return usage();
      maxChunk = static_cast<int32_t>(*number(argv[5]));
    }
    std::printf("mix %d\n", tev_audio_mix(argv[2], argv[3], maxChunk));
    printEvents();
    return 0;
  }
  if (command == "speakers") {
    std::printf("%d\n", tev_audio_output_is_speakers());
    return 0;
  }
  if (command == "permission") {
    const bool request = argc == 3 && std::strcmp(argv[2], "--request") == 0;
    std::printf("%d\n", request ? tev_audio_request_mic_permission() : tev_audio_mic_permission());
    return 0;
  }
  return usage();
}
