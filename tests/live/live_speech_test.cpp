// Real speech through a live track: espeak-ng utterances with pauses at 48 kHz, converted by the
// track to 16 kHz and decoded by both speech engines.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include <nlohmann/json.hpp>

#include "audio/core/event_queue.h"
#include "audio/live/analyzer_backend.h"
#include "audio/live/live_track.h"
#include "audio/live/recognizer_backend.h"
#include "tests/audio/temp_dir.h"
#include "tests/live/spoken_audio.h"

namespace TevAudio {
namespace {

// Restricting the decoder to these words makes the word checks exact; the full language model
// only guesses at synthetic speech.
constexpr const char* kGrammar =
    "#JSGF V1.0;\ngrammar words;\n"
    "public <utterance> = <word>+;\n"
    "<word> = hello | world | one | two | three | recorder | testing | meeting | notes;\n";

constexpr double kSourceRate = 48000;
constexpr double kRecordingOffset = 2.0;  // the recording began this long before the source
constexpr int64_t kRun = 7;

tev::speech::SpeechModel installedModel() {
  const auto model = tev::speech::ModelCatalog::scan().find("en_US");
  return model && model->installed ? *model : tev::speech::SpeechModel{};
}

// Feeds the audio as a track writer does (100 ms blocks converted on the writer's thread,
// appended on the track's queue with the recording time of their first sample), finishes the
// track and returns the newest event of every transcript segment, by segment number.
std::map<int64_t, nlohmann::json> transcribe(const SpokenAudio& audio,
                                             const std::shared_ptr<LiveBackend>& backend) {
  EventQueue events;
  auto track = LiveTrack::create({"mic", kRun, &events, 30, nullptr});
  EXPECT_TRUE(track);
  if (!track) return {};
  LiveTrack::connectBackend(backend, track);
  const auto block = static_cast<std::size_t>(audio.rate / 10);
  for (std::size_t at = 0; at < audio.samples.size(); at += block) {
    const std::size_t count = std::min(block, audio.samples.size() - at);
    auto buffer =
        track->convert(audio.samples.data() + at, static_cast<int64_t>(count), audio.rate);
    const double time = kRecordingOffset + static_cast<double>(at) / audio.rate;
    if (buffer) track->queue().async([track, buffer, time] { track->append(buffer, time); });
  }
  std::promise<void> finished;
  track->queue().async([&] { track->finish(30.0, [&] { finished.set_value(); }); });
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(300)), std::future_status::ready);

  std::map<int64_t, nlohmann::json> segments;
  std::vector<char> buffer(16384);
  std::lock_guard guard(events.lockRef());
  while (events.popInto(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
    auto json = nlohmann::json::parse(buffer.data(), nullptr, false);
    EXPECT_FALSE(json.is_discarded());
    if (json.value("type", "") == "transcript") segments[json["segment"].get<int64_t>()] = json;
  }
  return segments;
}

TEST(LiveSpeech, UtterancesWithPausesBecomeNumberedSegmentsAtTheirOnsets) {
  const auto model = installedModel();
  ASSERT_TRUE(model.installed) << "install pocketsphinx-en-us";
  const tev::speech::DecoderOptions options{kGrammar};
  TempDir dir;
  const std::vector<std::string> utterances = {"testing one two three", "hello world",
                                               "meeting notes"};
  const SpokenAudio audio = speakWithPauses(dir.path(), utterances, kSourceRate, 0.8, 1.5);
  ASSERT_EQ(audio.onsets.size(), utterances.size()) << "espeak-ng and sox are needed";

  auto backend = AnalyzerBackend::start(
      [&](tev::speech::AnalyzerCallbacks callbacks) {
        return tev::speech::start_analyzer(model, std::move(callbacks), options);
      },
      makeQueueScheduler("ai.tevlumen.live.analyzer"));
  ASSERT_TRUE(backend);
  const auto segments = transcribe(audio, backend);

  ASSERT_EQ(segments.size(), utterances.size());
  int64_t expectedSegment = 1;
  for (const auto& [number, event] : segments) {
    SCOPED_TRACE(event.dump());
    const std::size_t i = static_cast<std::size_t>(expectedSegment - 1);
    EXPECT_EQ(number, expectedSegment++) << "consecutive segment numbers from 1";
    EXPECT_EQ(event["final"], true);
    EXPECT_EQ(event["run"], kRun);
    EXPECT_EQ(event["track"], "mic");
    EXPECT_EQ(event["text"], utterances[i]);
    EXPECT_NEAR(event["start_ms"].get<double>(), (kRecordingOffset + audio.onsets[i]) * 1000, 300);
    EXPECT_NEAR(event["end_ms"].get<double>(), (kRecordingOffset + audio.ends[i]) * 1000, 500);
  }
}

// The full language model, as the product runs, on the request engine: the words are the
// model's guess at synthetic speech, but speech must give a non-empty final.
TEST(LiveSpeech, FullModelOnTheRequestEngineGivesAFinal) {
  const auto model = installedModel();
  ASSERT_TRUE(model.installed) << "install pocketsphinx-en-us";
  TempDir dir;
  const SpokenAudio audio =
      speakWithPauses(dir.path(), {"the meeting starts at ten", "and we will review the notes"},
                      kSourceRate, 0.5, 1.0);
  ASSERT_EQ(audio.onsets.size(), 2u) << "espeak-ng and sox are needed";

  auto backend = RecognizerBackend::create(tev::speech::make_recognizer(model),
                                           makeQueueScheduler("ai.tevlumen.live.sfspeech"));
  ASSERT_TRUE(backend);
  const auto segments = transcribe(audio, backend);

  ASSERT_FALSE(segments.empty());
  const auto& first = segments.begin()->second;
  SCOPED_TRACE(first.dump());
  EXPECT_EQ(segments.begin()->first, 1);
  EXPECT_EQ(first["final"], true);
  EXPECT_NE(first["text"], "");
  EXPECT_NEAR(first["start_ms"].get<double>(), (kRecordingOffset + audio.onsets[0]) * 1000, 300);
}

}  // namespace
}  // namespace TevAudio
