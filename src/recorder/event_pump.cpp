#include "recorder/event_pump.h"

#include <spdlog/spdlog.h>

#include "recorder/log.h"
#include "recorder/session.h"

namespace tev_desktop_lib::recorder {
namespace {

using nlohmann::json;

std::string text_member(const json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long integer_member(const json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer()) return -1;
  return it->get<long long>();
}

std::optional<std::int64_t> run_member(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("run");
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

void route(json value, AudioBatch& batch) {
  const std::string type = text_member(value, "type");
  const std::string code = text_member(value, "code");
  if (type == "segment") {
    std::string track = text_member(value, "track");
    if (track.empty()) track = "?";
    recorder_log()->info("segment closed: {} #{} at {} ms, {} ms long", track,
                         integer_member(value, "index"), integer_member(value, "offset_ms"),
                         integer_member(value, "duration_ms"));
  } else if (type == "warning" || type == "hint" || type == "error") {
    recorder_log()->info("audio engine {}: {}", type, code);
    batch.events.push_back(std::move(value));
  } else if (type == "live") {
    recorder_log()->info("live transcript: {}", code);
    batch.live.push_back(std::move(value));
  } else if (type == "transcript") {
    batch.transcript.push_back(std::move(value));
  } else {
    recorder_log()->info("audio engine {}: {}", type, code);
  }
}

}  // namespace

AudioBatch pump_audio_events(AudioEngine& engine, LiveRunGate& runs) {
  AudioBatch batch;
  std::vector<char> buffer(2048, 0);
  for (int call = 0; call < kMaxPumpCalls; ++call) {
    const std::int32_t answer =
        engine.next_event(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (answer == 0) break;
    if (answer < 0) {
      // The complement of the event's length: room for the text and its terminating zero.
      buffer.assign(static_cast<std::size_t>(-static_cast<std::int64_t>(answer)) + 1, 0);
      continue;
    }
    const auto length = std::min(static_cast<std::size_t>(answer), buffer.size());
    json value = json::parse(buffer.data(), buffer.data() + length, nullptr, false);
    if (value.is_discarded()) continue;
    route(std::move(value), batch);
  }
  // The whole batch is seen before filtering, so an item queued just before the new run's start
  // in the same batch is dropped too.
  for (const auto& item : batch.live) {
    if (text_member(item, "code") != "started") continue;
    if (const auto run = run_member(item)) runs.started(*run);
  }
  std::erase_if(batch.transcript, [&runs](const json& item) {
    const auto run = run_member(item);
    return run && runs.is_stale(*run);
  });
  return batch;
}

std::optional<std::pair<std::string, std::int64_t>> transcript_key(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto track = item.find("track");
  const auto segment = item.find("segment");
  if (track == item.end() || !track->is_string()) return std::nullopt;
  if (segment == item.end() || !segment->is_number_integer()) return std::nullopt;
  if (segment->is_number_unsigned() &&
      segment->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return std::pair{track->get<std::string>(), segment->get<std::int64_t>()};
}

void emit_audio_batch(EventSink& events, RecorderState& state, AudioBatch batch) {
  for (const auto& item : batch.events) events.emit("recorder://event", dump_compact(item));
  for (const auto& item : batch.live) events.emit("recorder://live", dump_compact(item));
  if (batch.transcript.empty()) return;
  {
    std::lock_guard lock(state.transcript_mutex);
    auto& stored = state.live_transcript;
    for (const auto& item : batch.transcript) {
      const auto key = transcript_key(item);
      if (!key) continue;
      bool replaced = false;
      const std::size_t window = std::min(stored.size(), kTranscriptReplaceWindow);
      for (std::size_t i = 0; i < window; ++i) {
        auto& candidate = stored[stored.size() - 1 - i];
        if (transcript_key(candidate) == key) {
          candidate = item;
          replaced = true;
          break;
        }
      }
      if (!replaced && stored.size() < kMaxStoredTranscriptItems) stored.push_back(item);
    }
  }
  events.emit("recorder://transcript", dump_compact(json(std::move(batch.transcript))));
}

}  // namespace tev_desktop_lib::recorder
