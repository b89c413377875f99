// tev_live_bench: real-time factor of live transcription through the whole path (live track with
// its 48 kHz to 16 kHz resampler, then the engine on the full language model) for one track and
// for two tracks at once, beside `pocketsphinx_continuous -infile` on the same 60 seconds of
// espeak-ng speech with pauses, in the same run; then, fed at real-time pace, the delay from the
// end of each utterance to its final, in audio time. The reference and our path take turns for a
// number of rounds and the medians are reported, since one run of each swings with the machine.
//
//   tev_live_bench [--skip-latency] [--rounds N]   (3 rounds unless told)
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/core/event_queue.h"
#include "audio/live/analyzer_backend.h"
#include "audio/live/live_track.h"
#include "audio/live/recognizer_backend.h"
#include "tests/audio/temp_dir.h"
#include "tests/live/spoken_audio.h"

namespace TevAudio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSourceRate = 48000;
constexpr double kSeconds = 60;

const std::vector<std::string> kSentences = {
    "the meeting starts at ten and we will review the notes",
    "please send the report to the team before friday",
    "we agreed to move the launch to the second week of march",
    "can everyone hear me now",
    "the budget for next quarter is still open",
    "let us come back to this item after the break",
};

// 60 seconds: the sentences in turn, each followed by a pause, then quiet to the end.
SpokenAudio sixtySeconds(const std::filesystem::path& dir) {
  std::vector<std::string> utterances;
  SpokenAudio audio;
  for (std::size_t i = 0;; ++i) {
    utterances.push_back(kSentences[i % kSentences.size()]);
    SpokenAudio longer = speakWithPauses(dir, utterances, kSourceRate, 0.5, 1.5);
    if (longer.samples.empty()) return {};
    if (static_cast<double>(longer.samples.size()) > kSeconds * kSourceRate) break;
    audio = std::move(longer);
  }
  const auto total = static_cast<std::size_t>(kSeconds * kSourceRate);
  uint32_t state = 999;
  while (audio.samples.size() < total) {
    state = state * 1664525u + 1013904223u;
    audio.samples.push_back(0.001f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f));
  }
  return audio;
}

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Cost {
  double wall = 0;
  double cpu = 0;
};

// The library's own decoder on a 16 kHz 16-bit file of the same audio.
Cost referenceDecoder(const tev::speech::SpeechModel& model, const std::filesystem::path& wav) {
  const std::string command = "pocketsphinx_continuous -infile '" + wav.string() + "' -hmm '" +
                              model.acoustic_model.string() + "' -lm '" +
                              model.language_model.string() + "' -dict '" +
                              model.dictionary.string() + "' -logfn /dev/null >/dev/null";
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "pocketsphinx_continuous failed\n");
  return {secondsSince(start), cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
}

enum class Engine { analyzer, recognizer };

std::shared_ptr<LiveBackend> makeEngine(Engine engine, const tev::speech::SpeechModel& model) {
  if (engine == Engine::recognizer) {
    return RecognizerBackend::create(tev::speech::make_recognizer(model),
                                     makeQueueScheduler("ai.tevlumen.live.sfspeech"));
  }
  return AnalyzerBackend::start(
      [&](tev::speech::AnalyzerCallbacks callbacks) {
        return tev::speech::start_analyzer(model, std::move(callbacks));
      },
      makeQueueScheduler("ai.tevlumen.live.analyzer"));
}

// One track fed as a track writer feeds it (100 ms blocks converted on the feeding thread,
// appended on the track's queue), as fast as it takes them, or at real-time pace.
class TrackRun {
 public:
  TrackRun(Engine engine, const tev::speech::SpeechModel& model)
      : track_(LiveTrack::create({"mic", 1, &events_, 30, nullptr})) {
    LiveTrack::connectBackend(makeEngine(engine, model), track_);
  }

  void feed(const SpokenAudio& audio, bool realTime) {
    const auto block = static_cast<std::size_t>(audio.rate / 10);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < audio.samples.size(); at += block) {
      const std::size_t count = std::min(block, audio.samples.size() - at);
      const double time = static_cast<double>(at) / audio.rate;
      if (realTime) std::this_thread::sleep_until(start + std::chrono::duration<double>(time));
      auto buffer =
          track_->convert(audio.samples.data() + at, static_cast<int64_t>(count), audio.rate);
      if (buffer) {
        track_->queue().async([track = track_, buffer, time] { track->append(buffer, time); });
      }
      fedSeconds_.store(time + static_cast<double>(count) / audio.rate);
    }
  }
  void finish() {
    std::promise<void> done;
    track_->queue().async([&] { track_->finish(600, [&] { done.set_value(); }); });
    done.get_future().wait();
  }
  double fedSeconds() const { return fedSeconds_.load(); }
  // The finals queued so far, by segment.
  std::map<int64_t, nlohmann::json> finals() {
    std::vector<char> buffer(65536);
    std::lock_guard guard(events_.lockRef());
    while (events_.popInto(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
      auto event = nlohmann::json::parse(buffer.data(), nullptr, false);
      if (event.is_discarded() || event.value("type", "") != "transcript") continue;
      if (event.value("final", false) && !event.value("text", "").empty()) {
        finals_[event["segment"].get<int64_t>()] = event;
      }
    }
    return finals_;
  }

 private:
  EventQueue events_;
  std::shared_ptr<LiveTrack> track_;
  std::atomic<double> fedSeconds_{0};
  std::map<int64_t, nlohmann::json> finals_;
};

Cost ourPath(Engine engine, const tev::speech::SpeechModel& model, const SpokenAudio& audio,
             int tracks, bool realTime, std::size_t* finals) {
  std::vector<std::unique_ptr<TrackRun>> runs;
  for (int i = 0; i < tracks; ++i) runs.push_back(std::make_unique<TrackRun>(engine, model));
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  std::vector<std::thread> feeders;
  for (auto& run : runs) {
    feeders.emplace_back([&run, &audio, realTime] {
      run->feed(audio, realTime);
      run->finish();
    });
  }
  for (auto& feeder : feeders) feeder.join();
  const Cost cost{secondsSince(start), cpuSeconds(RUSAGE_SELF) - cpuBefore};
  if (finals) *finals = runs.front()->finals().size();
  return cost;
}

// Real-time pace: for each utterance, the audio fed between its end and the arrival of its
// final.
void latency(const tev::speech::SpeechModel& model, const SpokenAudio& audio) {
  TrackRun run(Engine::analyzer, model);
  std::atomic<bool> feeding{true};
  std::map<int64_t, double> arrival;  // segment -> audio fed when its final was seen
  std::thread feeder([&] {
    run.feed(audio, true);
    feeding = false;
  });
  while (feeding) {
    const double fed = run.fedSeconds();
    for (const auto& [segment, event] : run.finals()) arrival.emplace(segment, fed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  feeder.join();
  run.finish();
  const auto finals = run.finals();
  std::vector<double> delays;
  for (const auto& [segment, event] : finals) {
    const auto seen = arrival.find(segment);
    if (seen == arrival.end()) continue;  // closed only by the end of input
    // The final's end on the timeline (the feed began at 0) matched to the utterance it ends.
    const double finalEnd = event["end_ms"].get<double>() / 1000;
    double speechEnd = audio.ends.front();
    for (const double end : audio.ends) {
      if (std::abs(end - finalEnd) < std::abs(speechEnd - finalEnd)) speechEnd = end;
    }
    delays.push_back(seen->second - speechEnd);
  }
  if (delays.empty()) {
    std::printf("latency: no final arrived while audio was fed\n");
    return;
  }
  std::sort(delays.begin(), delays.end());
  double sum = 0;
  for (const double d : delays) sum += d;
  std::printf(
      "latency, end of speech to its final (audio time, analyzer, %zu finals): mean %.2f s, "
      "median %.2f s, max %.2f s\n",
      delays.size(), sum / static_cast<double>(delays.size()), delays[delays.size() / 2],
      delays.back());
}

// Wall and CPU times each at their own median.
Cost median(std::vector<Cost> costs) {
  const auto middle = [&](auto field) {
    std::vector<double> values;
    for (const Cost& c : costs) values.push_back(c.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return Cost{middle(&Cost::wall), middle(&Cost::cpu)};
}

int run(bool withLatency, int rounds) {
  const auto model = tev::speech::ModelCatalog::scan().find("en_US");
  if (!model || !model->installed) {
    std::fprintf(stderr, "install pocketsphinx-en-us\n");
    return 1;
  }
  TempDir dir;
  const SpokenAudio audio = sixtySeconds(dir.path());
  if (audio.samples.empty()) {
    std::fprintf(stderr, "espeak-ng and sox are needed\n");
    return 1;
  }
  const auto raw = dir.path() / "speech.f32";
  const auto wav = dir.path() / "speech.wav";
  {
    std::FILE* out = std::fopen(raw.c_str(), "wb");
    std::fwrite(audio.samples.data(), sizeof(float), audio.samples.size(), out);
    std::fclose(out);
  }
  const std::string convert = "sox -t raw -r 48000 -c 1 -e float -b 32 '" + raw.string() +
                              "' -r 16000 -b 16 '" + wav.string() + "'";
  if (std::system(convert.c_str()) != 0) return 1;
  std::printf("audio: %.1f s, %zu utterances with pauses, 48 kHz source\n", kSeconds,
              audio.onsets.size());

  // Loads and caches two decoders (one per track) so that no timed run waits for a load.
  {
    SpokenAudio warmUp = audio;
    warmUp.samples.resize(static_cast<std::size_t>(3 * kSourceRate));
    static_cast<void>(ourPath(Engine::analyzer, *model, warmUp, 2, false, nullptr));
  }

  // The recognizer engine settles a request whose final has not come 15 s of wall-clock time
  // after its audio ended, so fed faster than real time it would drop work: it is fed at
  // real-time pace and measured by its CPU time only.
  struct Case {
    const char* name;
    Engine engine;
    int tracks;
    bool realTime;
  };
  const Case cases[] = {
      {"analyzer engine, one track", Engine::analyzer, 1, false},
      {"analyzer engine, two tracks at once", Engine::analyzer, 2, false},
      {"recognizer engine, one track, real-time pace", Engine::recognizer, 1, true},
      {"recognizer engine, two tracks at once, real-time pace", Engine::recognizer, 2, true},
  };
  constexpr std::size_t kCases = std::size(cases);
  std::vector<Cost> references;
  std::vector<std::vector<Cost>> costs(kCases);
  std::vector<std::size_t> finals(kCases, 0);
  for (int round = 0; round < rounds; ++round) {
    references.push_back(referenceDecoder(*model, wav));
    for (std::size_t i = 0; i < kCases; ++i) {
      const Case& c = cases[i];
      costs[i].push_back(ourPath(c.engine, *model, audio, c.tracks, c.realTime, &finals[i]));
    }
  }
  const Cost reference = median(references);
  std::printf("%d rounds, medians\n", rounds);
  std::printf("pocketsphinx_continuous -infile: wall %.2f s (RTF %.3f), cpu %.2f s (RTF %.3f)\n",
              reference.wall, reference.wall / kSeconds, reference.cpu, reference.cpu / kSeconds);
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    const Cost cost = median(costs[i]);
    const double perTrack = cost.cpu / c.tracks;
    if (!c.realTime) {
      std::printf("%s: wall %.2f s (RTF %.3f, %.2f x the reference)\n", c.name, cost.wall,
                  cost.wall / kSeconds, cost.wall / reference.wall);
    }
    std::printf(
        "%s: cpu %.2f s, per track %.2f s (RTF %.3f, %.2f x the reference), %zu finals on the "
        "first track\n",
        c.name, cost.cpu, perTrack, perTrack / kSeconds, perTrack / reference.cpu, finals[i]);
  }
  if (withLatency) latency(*model, audio);
  return 0;
}

}  // namespace
}  // namespace TevAudio

int main(int argc, char** argv) {
  bool withLatency = true;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--skip-latency") {
      withLatency = false;
    } else if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: tev_live_bench [--skip-latency] [--rounds N]\n");
      return 2;
    }
  }
  return TevAudio::run(withLatency, rounds);
}
