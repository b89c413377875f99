// Mixer throughput: a generated two-track 10-minute session (speech on the microphone, a
// quieter chord with noise on the system track, 30 s AAC segments) mixed by tev_audio_mix and,
// in the same run, by the equivalent ffmpeg command: decode both tracks, resample to 16 kHz,
// per-track gain, sum, soft limiter, AAC at 32 kbit/s. Both run at the mixer's priority (nice
// 10, SCHED_BATCH). Prints wall and CPU times of each and their ratio.
//
//   tev_mixer_bench [minutes=10] [runs=3]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/mixer/mixer.h"
#include "platform/media/media.h"
#include "tev_audio.h"

namespace fs = std::filesystem;
namespace media = tev::media;

namespace {

struct Cost {
  double wall = 0;
  double cpu = 0;
};

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class Body>
Cost measure(int who, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds(who);
  body();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpuSeconds(who) - cpuStart};
}

bool run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<float> readAll(media::Media& m, const fs::path& file, int rate) {
  auto reader = m.openReader(file);
  if (!reader) return {};
  std::vector<float> all;
  std::vector<float> block(8192);
  for (;;) {
    auto n = (*reader)->read(block);
    if (!n || *n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(*n));
  }
  if ((*reader)->sampleRate() == rate) return all;
  auto resampler = m.createResampler({static_cast<double>((*reader)->sampleRate()), rate, 1});
  std::vector<float> out(
      static_cast<size_t>((*resampler)->maxOutputFrames(static_cast<int64_t>(all.size()))));
  size_t total = (*resampler)->process(all, out).value_or(0);
  total += (*resampler)->flush(std::span<float>(out).subspan(total)).value_or(0);
  out.resize(total);
  return out;
}

// Writes `samples` as 30 s segments of one track and their manifest lines.
void writeTrack(media::Media& m, const fs::path& session, const std::string& track,
                const std::vector<float>& samples, std::ofstream& manifest, std::ofstream& concat) {
  fs::create_directories(session / track);
  constexpr size_t kSegment = 30 * 48000;
  for (size_t at = 0, index = 1; at < samples.size(); at += kSegment, ++index) {
    const size_t n = std::min(kSegment, samples.size() - at);
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.m4a", index);
    const std::string relative = track + "/" + name;
    auto writer = m.createWriter(session / relative, {48000, 64000});
    if (!writer || !(*writer)->write(std::span(samples).subspan(at, n)) || !(*writer)->finish()) {
      std::fprintf(stderr, "cannot write %s\n", relative.c_str());
      std::exit(1);
    }
    manifest << "{\"track\":\"" << track << "\",\"index\":" << index << ",\"file\":\"" << relative
             << "\",\"offset_ms\":" << at / 48
             << ",\"duration_ms\":" << std::llround(static_cast<double>(n) / 48.0)
             << ",\"sample_rate\":48000,\"frames\":" << n << "}\n";
    concat << "file '" << (session / relative).string() << "'\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t frames = static_cast<size_t>(minutes) * 60 * 48000;
  auto m = media::createFfmpegMedia();

  std::string pattern = (fs::temp_directory_path() / "tev-mixer-bench-XXXXXX").string();
  const fs::path work = ::mkdtemp(pattern.data());
  const fs::path session = work / "session";
  fs::create_directories(session);

  // Source audio made with espeak-ng and sox, looped to length.
  if (!run("espeak-ng -s 160 -w '" + (work / "speech.wav").string() +
           "' 'Thanks everyone for joining. Let us go through the numbers for the quarter and "
           "then decide on the launch date.'") ||
      !run("sox -q -n -r 48000 -c 1 -b 16 '" + (work / "tone.wav").string() +
           "' synth 30 sine 220 sine 330 pinknoise remix 1-3 gain -n -30")) {
    std::fprintf(stderr, "espeak-ng and sox are needed\n");
    return 1;
  }
  const auto speech = readAll(*m, work / "speech.wav", 48000);
  const auto tone = readAll(*m, work / "tone.wav", 48000);
  std::vector<float> mic;
  std::vector<float> system;
  while (mic.size() < frames) mic.insert(mic.end(), speech.begin(), speech.end());
  while (system.size() < frames) system.insert(system.end(), tone.begin(), tone.end());
  mic.resize(frames);
  system.resize(frames);
  {
    std::ofstream manifest(session / "segments.jsonl");
    std::ofstream micList(work / "mic.txt");
    std::ofstream systemList(work / "system.txt");
    writeTrack(*m, session, "mic", mic, manifest, micList);
    writeTrack(*m, session, "system", system, manifest, systemList);
  }

  // The gains ffmpeg applies are the ones the mixer derives (with its common -3 dB).
  const auto levels = TevAudio::TevAudioMixer::mix(*m, session, work / "probe", 7200).levels;
  const auto gainOf = [&](size_t track) {
    return std::pow(10.0, levels.at(track).gainDb / 20.0) * 0.7079458;
  };
  char filter[512];
  std::snprintf(filter, sizeof filter,
                "[0:a]aresample=16000,volume=%.6f[a];[1:a]aresample=16000,volume=%.6f[b];"
                "[a][b]amix=inputs=2:duration=longest:normalize=0,asoftclip=type=tanh[out]",
                gainOf(0), gainOf(1));
  const std::string ffmpeg =
      "chrt -b 0 nice -n 10 ffmpeg -nostdin -v error -y -threads 1 -f concat -safe 0 -i '" +
      (work / "mic.txt").string() + "' -f concat -safe 0 -i '" + (work / "system.txt").string() +
      "' -filter_complex '" + filter + "' -map '[out]' -ac 1 -c:a aac -b:a 32k '" +
      (work / "ffmpeg.m4a").string() + "'";

  Cost ours{1e9, 1e9};
  Cost theirs{1e9, 1e9};
  for (int i = 0; i < runs; ++i) {
    int32_t code = 0;
    const Cost a = measure(RUSAGE_SELF, [&] {
      code = tev_audio_mix(session.c_str(), (work / "mixed").c_str(), 7200);
    });
    if (code != 1) {
      std::fprintf(stderr, "tev_audio_mix answered %d\n", code);
      return 1;
    }
    bool ok = false;
    const Cost b = measure(RUSAGE_CHILDREN, [&] { ok = run(ffmpeg); });
    if (!ok) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.c_str());
      return 1;
    }
    ours = {std::min(ours.wall, a.wall), std::min(ours.cpu, a.cpu)};
    theirs = {std::min(theirs.wall, b.wall), std::min(theirs.cpu, b.cpu)};
  }

  std::printf("session: 2 tracks x %d min, 30 s AAC segments at 48 kHz; best of %d runs\n", minutes,
              runs);
  std::printf("gains: mic %.2f dB, system %.2f dB (plus -3 dB common)\n", levels[0].gainDb,
              levels[1].gainDb);
  std::printf("tev_audio_mix : wall %7.3f s  cpu %7.3f s\n", ours.wall, ours.cpu);
  std::printf("ffmpeg        : wall %7.3f s  cpu %7.3f s\n", theirs.wall, theirs.cpu);
  std::printf("ratio ours/ffmpeg: wall %.2f  cpu %.2f (goal <= 1.20)\n", ours.wall / theirs.wall,
              ours.cpu / theirs.cpu);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
