#include <gtest/gtest.h>

#include <optional>

#include "fakes.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "recorder/app_ports.h"
#include "recorder/event_pump.h"

namespace tev_desktop_lib::recorder {
namespace {

using nlohmann::json;
using testing_support::FakeAudioEngine;
using testing_support::RecordingEvents;

std::string transcript(const std::string& track, long long segment, const std::string& text) {
  return json{{"type", "transcript"}, {"track", track}, {"segment", segment}, {"text", text}}
      .dump();
}

TEST(EventPump, LargeEventGrowsTheBufferToItsLengthPlusTwo) {
  FakeAudioEngine engine;
  std::string big = R"({"type":"warning","code":"x","message":")";
  big += std::string(5000 - big.size() - 2, 'a');
  big += "\"}";
  ASSERT_EQ(big.size(), 5000U);
  engine.queue_event(big);
  LiveRunGate runs;
  const AudioBatch batch = pump_audio_events(engine, runs);
  ASSERT_EQ(batch.events.size(), 1U);
  EXPECT_EQ(engine.capacities, (std::vector<std::int32_t>{2048, 5002, 5002}));
}

TEST(EventPump, AtMostSixtyFourCallsPerPump) {
  FakeAudioEngine engine;
  for (int i = 0; i < 100; ++i) engine.queue_event(R"({"type":"hint","code":"h"})");
  LiveRunGate runs;
  EXPECT_EQ(pump_audio_events(engine, runs).events.size(), 64U);
  EXPECT_EQ(engine.capacities.size(), 64U);
  EXPECT_EQ(engine.queued(), 36U);
  // A resize counts as one of the 64 calls.
  FakeAudioEngine resizing;
  for (int i = 0; i < 64; ++i)
    resizing.queue_event(R"({"type":"hint","code":")" + std::string(3000, 'c') + "\"}");
  EXPECT_EQ(pump_audio_events(resizing, runs).events.size(), 63U);
}

TEST(EventPump, RoutesByType) {
  FakeAudioEngine engine;
  const std::vector<std::string> queued = {
      R"({"type":"segment","track":"mic","index":3,"offset_ms":90000,"duration_ms":30000})",
      R"({"type":"warning","code":"system_audio_unavailable"})",
      R"({"type":"live","code":"started"})",
      transcript("mic", 1, "hello"),
      R"({"type":"state","code":"recording"})",
      R"({"type":"error","code":"e"})",
      "not json",
      R"([1,2])",
      R"({"type":"hint","code":"h"})",
      R"({"code":"no type"})",
  };
  for (const auto& text : queued) engine.queue_event(text);
  LiveRunGate runs;
  const AudioBatch batch = pump_audio_events(engine, runs);
  ASSERT_EQ(batch.events.size(), 3U);
  EXPECT_EQ(batch.events[0]["code"], "system_audio_unavailable");
  EXPECT_EQ(batch.events[1]["type"], "error");
  EXPECT_EQ(batch.events[2]["type"], "hint");
  ASSERT_EQ(batch.live.size(), 1U);
  ASSERT_EQ(batch.transcript.size(), 1U);
  EXPECT_EQ(engine.queued(), 0U);
}

// Transcript items of an earlier transcription run, still queued when the next recording's
// transcription has started, never reach the new recording.
TEST(EventPump, TranscriptOfAnEarlierRunIsDroppedOnceANewerRunStarted) {
  const auto item = [](const char* text, std::optional<long long> run) {
    json value = json::parse(transcript("mic", 1, text));
    if (run) value["run"] = *run;
    return value.dump();
  };
  const auto started = [](long long run) {
    return json{{"type", "live"}, {"code", "started"}, {"run", run}}.dump();
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> pumps;  // queued events, one list per pump
    std::vector<std::string> kept;                // texts of the transcript items kept, all pumps
  } cases[] = {
      {"no run seen: everything passes", {{item("a", 1), item("b", std::nullopt)}}, {"a", "b"}},
      {"same run passes, earlier run is dropped",
       {{started(2), item("old", 1), item("new", 2), item("later", 3)}},
       {"new", "later"}},
      {"queued just before the start in the same batch",
       {{item("old", 1), started(2), item("new", 2)}},
       {"new"}},
      {"items without a run always pass", {{started(5), item("plain", std::nullopt)}}, {"plain"}},
      {"the newest start holds across pumps",
       {{started(3)}, {item("old", 2), item("new", 3)}, {started(2), item("still old", 2)}},
       {"new"}},
      {"a started event without a run changes nothing",
       {{R"({"type":"live","code":"started"})", item("a", 0)}},
       {"a"}},
      {"other live codes carry no run",
       {{R"({"type":"live","code":"stopped","run":9})", item("a", 1)}},
       {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRunGate runs;
    std::vector<std::string> kept;
    for (const auto& pump : c.pumps) {
      FakeAudioEngine engine;
      for (const auto& text : pump) engine.queue_event(text);
      for (const auto& value : pump_audio_events(engine, runs).transcript) {
        kept.push_back(value["text"].get<std::string>());
      }
    }
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(EventPump, EmitsInOrderAndStoresTranscriptWithReplacement) {
  RecordingEvents events;
  RecorderState state;
  AudioBatch batch;
  batch.events.push_back(json::parse(R"({"type":"hint","code":"a"})"));
  batch.live.push_back(json::parse(R"({"type":"live","code":"started"})"));
  batch.transcript.push_back(json::parse(transcript("mic", 1, "hel")));
  batch.transcript.push_back(json::parse(transcript("mic", 1, "hello")));
  batch.transcript.push_back(json::parse(transcript("system", 1, "other")));
  batch.transcript.push_back(
      json::parse(R"({"type":"transcript","track":"mic","text":"no segment"})"));
  emit_audio_batch(events, state, std::move(batch));

  EXPECT_EQ(events.names(), (std::vector<std::string>{"recorder://event", "recorder://live",
                                                      "recorder://transcript"}));
  const json emitted = json::parse(events.payloads("recorder://transcript")[0]);
  EXPECT_EQ(emitted.size(), 4U);
  ASSERT_EQ(state.live_transcript.size(), 2U);
  EXPECT_EQ(state.live_transcript[0]["text"], "hello");
  EXPECT_EQ(state.live_transcript[1]["track"], "system");

  events.clear();
  emit_audio_batch(events, state, AudioBatch{});
  EXPECT_TRUE(events.all().empty()) << "an empty batch emits nothing";
}

TEST(EventPump, TranscriptKey) {
  struct Case {
    const char* text;
    bool has_key;
  } cases[] = {
      {R"({"track":"mic","segment":4})", true},
      {R"({"track":"mic","segment":-4})", true},
      {R"({"track":"mic","segment":18446744073709551615})", false},
      {R"({"track":"mic","segment":4.5})", false},
      {R"({"track":1,"segment":4})", false},
      {R"({"segment":4})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(transcript_key(json::parse(c.text)).has_value(), c.has_key);
  }
}

TEST(EventPump, StoredListIsCappedAndReplacementLooksAtTheNewestSixtyFour) {
  RecordingEvents events;
  RecorderState state;
  for (int i = 0; i < 20'000; ++i) {
    state.live_transcript.push_back(json::parse(transcript("mic", i, "old")));
  }
  AudioBatch batch;
  batch.transcript.push_back(json::parse(transcript("mic", 20'000, "new segment")));
  batch.transcript.push_back(json::parse(transcript("mic", 19'999, "newest updated")));
  batch.transcript.push_back(json::parse(transcript("mic", 19'936, "64th newest updated")));
  batch.transcript.push_back(json::parse(transcript("mic", 19'935, "65th newest")));
  emit_audio_batch(events, state, std::move(batch));
  ASSERT_EQ(state.live_transcript.size(), 20'000U);
  EXPECT_EQ(state.live_transcript[19'999]["text"], "newest updated");
  EXPECT_EQ(state.live_transcript[19'936]["text"], "64th newest updated");
  EXPECT_EQ(state.live_transcript[19'935]["text"], "old");
  EXPECT_EQ(json::parse(events.payloads("recorder://transcript")[0]).size(), 4U);
}

// The application's sink hands the pages each payload with its keys as written: the state and
// tick payloads are fixed structures, the engine's events arrive as the engine wrote them.
TEST(AppEventSink, PayloadsKeepTheirKeyOrder) {
  tev::webview::FakeAppHandle app;
  const auto sink = make_app_event_sink(app);
  const std::string state =
      R"({"state":"recording","sessionId":"s1","elapsedSeconds":2.5,"title":null,"startedBy":"manual"})";
  const std::string event = R"({"type":"segment","code":"closed","track":"mic","index":1})";
  sink->emit("recorder://state", state);
  sink->emit("recorder://event", event);
  sink->emit("recorder://event", "not json");
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 2U);
  EXPECT_EQ(emitted[0].payload_text, state);
  EXPECT_EQ(emitted[1].payload_text, event);
}

}  // namespace
}  // namespace tev_desktop_lib::recorder
