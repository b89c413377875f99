#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/speech/speech.h"

namespace tev::speech {
namespace {

constexpr const char* kGrammar =
    "#JSGF V1.0;\ngrammar words;\n"
    "public <utterance> = <word>+;\n"
    "<word> = hello | world | one | two | three | recorder | testing | meeting | notes;\n";

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tev-speech-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Speech from espeak-ng at 16 kHz mono Float32, with its own leading and trailing quiet removed
// so that the onset is known exactly.
std::vector<float> speak(const Scratch& scratch, const std::string& words) {
  const auto wav = scratch.path() / "speech.wav";
  const auto raw = scratch.path() / "speech.f32";
  const std::string command = "espeak-ng -s 150 -w '" + wav.string() + "' '" + words +
                              "' && sox '" + wav.string() + "' -r 16000 -c 1 -e float -b 32 '" +
                              raw.string() +
                              "' silence 1 0.005 0.1% reverse silence 1 0.005 0.1% reverse";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  // A breath of quiet after the last word, as real speech has before anything ends it.
  samples.resize(samples.size() + 4000, 0.0f);
  return samples;
}

std::vector<float> quiet(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
}

std::vector<int16_t> pcm16(const std::vector<float>& samples) {
  std::vector<int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767);
  }
  return out;
}

SpeechModel installed_model() {
  auto model = ModelCatalog::scan().find("en_US");
  EXPECT_TRUE(model && model->installed) << "install pocketsphinx-en-us";
  return model.value_or(SpeechModel{});
}

template <class T>
class Collected {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }
  void done() {
    std::lock_guard lock(mutex_);
    ++ends_;
    changed_.notify_all();
  }
  bool wait_done(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ends_ > 0; });
  }
  bool wait_for(std::function<bool(const std::vector<T>&)> test, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return test(values_); });
  }
  std::vector<T> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }
  int ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
  int ends_ = 0;
};

TEST(ModelCatalog, LocalesReachModelsOnlyThroughTheTable) {
  const ModelCatalog catalog = ModelCatalog::scan();
  struct Case {
    const char* locale;
    bool found;
  };
  const Case cases[] = {{"en_US", true},      {"en-US", true},   {"en_GB.UTF-8", true},
                        {"EN_us", true},      {"C", true},       {"POSIX", true},
                        {"C.UTF-8", true},    {"fr_FR", false},  {"", false},
                        {"../../etc", false}, {"en/../x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const auto model = catalog.find(c.locale);
    ASSERT_EQ(model.has_value(), c.found);
    if (model) {
      EXPECT_EQ(model->package, "pocketsphinx-en-us");
    }
  }
  const auto missing = ModelCatalog::scan("/nonexistent").find("en_US");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->installed);
  EXPECT_EQ(make_recognizer(*missing), nullptr);
  EXPECT_EQ(start_analyzer(*missing, {}), nullptr);
}

struct Delivered {
  bool final = false;
  std::string text;
  std::vector<WordSegment> words;
  bool error = false;
};

TEST(Recognizer, PartialsThenAFinalWithExactWordTimes) {
  Scratch scratch;
  const auto words = speak(scratch, "meeting notes one two three");
  std::vector<float> audio = quiet(0.5);
  audio.insert(audio.end(), words.begin(), words.end());
  const auto extra = quiet(0.5);
  audio.insert(audio.end(), extra.begin(), extra.end());

  auto recognizer = make_recognizer(installed_model(), {kGrammar});
  ASSERT_NE(recognizer, nullptr);
  // A fresh decoder adapts to the voice during its first utterance: the second request is the
  // one held to every word.
  Collected<Delivered> results;
  for (int request = 0; request < 2; ++request) {
    results.clear();
    auto task = recognizer->start_task([&](const RecognitionResult* r, const RecognitionError* e) {
      if (e) return results.add({false, e->description, {}, true});
      results.add({r->is_final, r->best_transcription.formatted_string,
                   r->best_transcription.segments, false});
    });
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
      task->append(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
    }
    task->end_audio();
    ASSERT_TRUE(results.wait_for([](auto& v) { return !v.empty() && v.back().final; },
                                 std::chrono::seconds(120)));
  }
  const auto delivered = results.values();
  EXPECT_GE(delivered.size(), 2u) << "partial results come while the audio is decoded";
  const Delivered& last = delivered.back();
  EXPECT_EQ(last.text, "meeting notes one two three");
  ASSERT_EQ(last.words.size(), 5u);
  EXPECT_NEAR(last.words.front().timestamp, 0.5, 0.15);  // the request's first sample is 0
  const double speech_end = 0.5 + static_cast<double>(words.size() - 4000) / kSampleRate;
  EXPECT_NEAR(last.words.back().timestamp + last.words.back().duration, speech_end, 0.3);
  for (std::size_t i = 1; i < last.words.size(); ++i) {
    EXPECT_GE(last.words[i].timestamp, last.words[i - 1].timestamp);
  }
}

TEST(Recognizer, AnotherRequestEndsTheOneBeforeAndCancelSilences) {
  Scratch scratch;
  const auto words = speak(scratch, "meeting notes");
  auto recognizer = make_recognizer(installed_model(), {kGrammar});
  ASSERT_NE(recognizer, nullptr);
  Collected<std::string> finals;
  const auto collect = [&](const char* name) {
    return [&finals, name](const RecognitionResult* r, const RecognitionError*) {
      if (r && r->is_final)
        finals.add(std::string(name) + ":" + r->best_transcription.formatted_string);
    };
  };
  auto first = recognizer->start_task(collect("first"));
  auto second = recognizer->start_task(collect("second"));
  auto cancelled = recognizer->start_task(collect("cancelled"));
  auto empty = recognizer->start_task(collect("empty"));
  first->append(words);
  second->append(words);  // the first request's audio is over: it gets its final now
  cancelled->append(words);
  cancelled->cancel();
  cancelled->end_audio();
  second->end_audio();
  empty->end_audio();  // no audio at all: an empty final
  first->end_audio();  // already final: nothing more
  ASSERT_TRUE(finals.wait_for([](auto& v) { return v.size() >= 3; }, std::chrono::seconds(120)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A fresh decoder is still adapting to the voice in its first utterance, so only the later
  // request is held to every word.
  const auto values = finals.values();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_TRUE(values[0].starts_with("first:meeting")) << values[0];
  EXPECT_EQ(values[1], "second:meeting notes");
  EXPECT_EQ(values[2], "empty:");
}

TEST(Analyzer, FinalsAtPausesTimedSinceTheStreamStart) {
  Scratch scratch;
  const auto first = speak(scratch, "one two three");
  const auto second = speak(scratch, "meeting notes");
  std::vector<float> audio = quiet(1.0);
  const double first_onset = 1.0;
  audio.insert(audio.end(), first.begin(), first.end());
  const auto gap = quiet(1.5);
  audio.insert(audio.end(), gap.begin(), gap.end());
  const double second_onset = static_cast<double>(audio.size()) / kSampleRate;
  audio.insert(audio.end(), second.begin(), second.end());
  const auto tail = quiet(0.3);
  audio.insert(audio.end(), tail.begin(), tail.end());

  Collected<AnalyzerResult> results;
  AnalyzerCallbacks::End how{};
  auto stream = start_analyzer(installed_model(),
                               {[&](const AnalyzerResult& r) { results.add(r); },
                                [&](AnalyzerCallbacks::End h, const std::string&) {
                                  how = h;
                                  results.done();
                                }},
                               {kGrammar});
  ASSERT_NE(stream, nullptr);
  const auto pcm = pcm16(audio);
  for (std::size_t at = 0; at < pcm.size(); at += 1600) {
    stream->append(std::span(pcm).subspan(at, std::min<std::size_t>(1600, pcm.size() - at)));
  }
  stream->finish_input();  // the second utterance has no pause after it: the end closes it
  ASSERT_TRUE(results.wait_done(std::chrono::seconds(120)));
  EXPECT_EQ(how, AnalyzerCallbacks::End::Finished);
  std::vector<AnalyzerResult> finals;
  for (const auto& r : results.values()) {
    if (r.is_final) finals.push_back(r);
  }
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].text, "one two three");
  EXPECT_EQ(finals[1].text, "meeting notes");
  ASSERT_FALSE(finals[0].runs.empty());
  ASSERT_FALSE(finals[1].runs.empty());
  EXPECT_NEAR(finals[0].runs.front().timestamp, first_onset, 0.3);
  EXPECT_NEAR(finals[1].runs.front().timestamp, second_onset, 0.3);
  EXPECT_NEAR(finals[0].range_start, first_onset, 0.3);
  const auto volatile_count = results.values().size() - finals.size();
  EXPECT_GE(volatile_count, 1u) << "volatile results while speech goes on";
}

// Sound that opens an utterance without being words (a cough, a door) still ends it with a
// final, so that whatever its volatile results showed is closed.
TEST(Analyzer, AnUtteranceWithoutWordsEndsWithAnEmptyFinal) {
  std::vector<float> audio = quiet(1.0);
  uint32_t state = 12345;
  for (int i = 0; i < 2400; ++i) {  // 0.15 s of white noise
    state = state * 1664525u + 1013904223u;
    audio.push_back((static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.6f);
  }
  const auto after = quiet(1.5);
  audio.insert(audio.end(), after.begin(), after.end());

  Collected<AnalyzerResult> results;
  auto stream =
      start_analyzer(installed_model(),
                     {[&](const AnalyzerResult& r) { results.add(r); },
                      [&](AnalyzerCallbacks::End, const std::string&) { results.done(); }},
                     {kGrammar});
  ASSERT_NE(stream, nullptr);
  stream->append(pcm16(audio));
  ASSERT_TRUE(results.wait_for(
      [](const auto& v) {
        return std::any_of(v.begin(), v.end(), [](const auto& r) { return r.is_final; });
      },
      std::chrono::seconds(120)));
  stream->finish_input();
  ASSERT_TRUE(results.wait_done(std::chrono::seconds(60)));
  const auto values = results.values();
  for (const auto& r : values)
    std::printf("%s '%s'\n", r.is_final ? "final" : "partial", r.text.c_str());
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(values.back().is_final);
  const auto finals =
      std::count_if(values.begin(), values.end(), [](const auto& r) { return r.is_final; });
  EXPECT_EQ(finals, 1);
}

TEST(Analyzer, CancelEndsTheSequenceOnce) {
  Scratch scratch;
  const auto pcm = pcm16(speak(scratch, "hello world one two three"));
  Collected<AnalyzerResult> results;
  AnalyzerCallbacks::End how{};
  auto stream = start_analyzer(installed_model(),
                               {[&](const AnalyzerResult& r) { results.add(r); },
                                [&](AnalyzerCallbacks::End h, const std::string&) {
                                  how = h;
                                  results.done();
                                }},
                               {kGrammar});
  ASSERT_NE(stream, nullptr);
  stream->append(pcm);
  stream->cancel();
  stream->append(pcm);  // ignored
  ASSERT_TRUE(results.wait_done(std::chrono::seconds(60)));
  EXPECT_EQ(how, AnalyzerCallbacks::End::Cancelled);
  const auto seen = results.values().size();
  stream.reset();
  EXPECT_EQ(results.values().size(), seen);
  EXPECT_EQ(results.ends(), 1);
}

// The microphone and system tracks start their streams together, so decoders load on several
// threads at once; each grammar differs, so none comes from the cache of idle decoders.
TEST(Analyzer, StreamsStartedTogetherEachLoadAndDecode) {
  Scratch scratch;
  const auto pcm = pcm16(speak(scratch, "one two three"));
  constexpr int kStreams = 4;
  std::vector<std::unique_ptr<Collected<AnalyzerResult>>> results;
  std::vector<std::unique_ptr<AnalyzerStream>> streams;
  for (int i = 0; i < kStreams; ++i) {
    results.push_back(std::make_unique<Collected<AnalyzerResult>>());
    auto& collected = *results.back();
    const std::string grammar = std::string(kGrammar) + "// stream " + std::to_string(i) + "\n";
    streams.push_back(start_analyzer(
        installed_model(),
        {[&collected](const AnalyzerResult& r) { collected.add(r); },
         [&collected](AnalyzerCallbacks::End, const std::string&) { collected.done(); }},
        {grammar}));
    ASSERT_NE(streams.back(), nullptr);
  }
  for (auto& stream : streams) {
    stream->append(pcm);
    stream->finish_input();
  }
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(results[i]->wait_done(std::chrono::seconds(120))) << "stream " << i;
    const auto values = results[i]->values();
    ASSERT_FALSE(values.empty()) << "stream " << i;
    EXPECT_TRUE(values.back().is_final);
    EXPECT_EQ(values.back().text, "one two three") << "stream " << i;
  }
}

// The microphone and system tracks decode at once with the full language model: each stream must
// hear its own speech, not the other's.
TEST(Analyzer, TwoStreamsOfTheFullModelAtOnceEachHearTheirOwnSpeech) {
  Scratch scratch;
  // The full model mishears most of espeak-ng's words; "weather" is one it hears.
  struct Case {
    std::string spoken;
    bool weather;
  };
  const std::vector<Case> cases = {{"the weather is nice today", true},
                                   {"thank you very much", false}};
  std::vector<std::vector<int16_t>> audio;
  std::vector<std::unique_ptr<Collected<AnalyzerResult>>> results;
  std::vector<std::unique_ptr<AnalyzerStream>> streams;
  for (const Case& c : cases) {
    auto samples = quiet(0.5);
    const auto speech = speak(scratch, c.spoken);
    samples.insert(samples.end(), speech.begin(), speech.end());
    audio.push_back(pcm16(samples));
    results.push_back(std::make_unique<Collected<AnalyzerResult>>());
    auto& collected = *results.back();
    streams.push_back(start_analyzer(
        installed_model(),
        {[&collected](const AnalyzerResult& r) { collected.add(r); },
         [&collected](AnalyzerCallbacks::End, const std::string&) { collected.done(); }}));
    ASSERT_NE(streams.back(), nullptr);
  }
  // Interleaved blocks, so both decode at the same time as live tracks do.
  for (std::size_t at = 0;; at += 1600) {
    bool more = false;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (at >= audio[i].size()) continue;
      streams[i]->append(
          std::span(audio[i]).subspan(at, std::min<std::size_t>(1600, audio[i].size() - at)));
      more = true;
    }
    if (!more) break;
  }
  for (auto& stream : streams) stream->finish_input();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].spoken);
    ASSERT_TRUE(results[i]->wait_done(std::chrono::seconds(300)));
    std::string heard;
    for (const auto& r : results[i]->values()) {
      if (r.is_final) heard += r.text + " ";
    }
    EXPECT_FALSE(heard.empty());
    EXPECT_EQ(heard.find("weather") != std::string::npos, cases[i].weather) << heard;
  }
}

// The full language model, as the product uses it: the words are the model's guess, but speech
// must give a non-empty final.
TEST(Recognizer, FullModelGivesAFinal) {
  Scratch scratch;
  const auto audio = speak(scratch, "the meeting starts at ten and we will review the notes");
  auto recognizer = make_recognizer(installed_model());
  ASSERT_NE(recognizer, nullptr);
  Collected<std::string> finals;
  auto task = recognizer->start_task([&](const RecognitionResult* r, const RecognitionError*) {
    if (r && r->is_final) finals.add(r->best_transcription.formatted_string);
  });
  task->append(audio);
  task->end_audio();
  ASSERT_TRUE(finals.wait_for([](auto& v) { return !v.empty(); }, std::chrono::seconds(300)));
  EXPECT_FALSE(finals.values().front().empty());
}

}  // namespace
}  // namespace tev::speech
