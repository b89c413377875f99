#include "audio/live/transcript_assembler.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "audio/core/event_queue.h"

namespace TevAudio {

namespace {

// Byte offsets of the grapheme cluster boundaries of `text`, 0 and size() included.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> bounds{0};
  if (text.empty()) return bounds;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
      ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status), &ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(it.get(), utext.get(), &status);
  if (U_FAILURE(status)) {
    // Without ICU's rules every byte counts, which only ever over-counts.
    for (std::size_t i = 1; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
    bounds.push_back(static_cast<std::size_t>(b));
  }
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

template <typename F>
void forEachScalar(std::string_view text, F&& f) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (!f(c, at, i)) return;
  }
}

std::string_view trimWhite(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  forEachScalar(text, [&](UChar32 c, int32_t at, int32_t next) {
    if (c < 0 || !u_isUWhiteSpace(c)) {
      if (begin == text.size()) begin = static_cast<std::size_t>(at);
      end = static_cast<std::size_t>(next);
    }
    return true;
  });
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

bool hasContent(std::string_view text) {
  bool found = false;
  forEachScalar(text, [&](UChar32 c, int32_t, int32_t) {
    if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
      found = true;
    }
    return !found;
  });
  return found;
}

int64_t roundedMs(double seconds) {
  if (std::isnan(seconds)) return 0;
  return std::llround(std::max(seconds, 0.0) * 1000.0);
}

}  // namespace

int64_t graphemeCount(std::string_view text) {
  return static_cast<int64_t>(graphemeBoundaries(text).size()) - 1;
}

std::vector<std::string> splitToMaxChars(std::string_view text, int64_t maxChars) {
  if (graphemeCount(text) <= maxChars) return {std::string(text)};
  std::vector<std::string> pieces;
  std::string current;
  int64_t currentCount = 0;
  auto emitCurrent = [&] {
    if (!current.empty()) pieces.push_back(current);
    current.clear();
    currentCount = 0;
  };
  std::size_t from = 0;
  while (true) {
    const std::size_t space = text.find(' ', from);
    std::string_view word =
        text.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
    std::vector<std::size_t> bounds = graphemeBoundaries(word);
    auto count = static_cast<int64_t>(bounds.size()) - 1;
    while (count > maxChars) {
      emitCurrent();
      const std::size_t cut = bounds[static_cast<std::size_t>(maxChars)];
      pieces.emplace_back(word.substr(0, cut));
      word = word.substr(cut);
      bounds = graphemeBoundaries(word);
      count = static_cast<int64_t>(bounds.size()) - 1;
    }
    if (current.empty()) {
      current = std::string(word);
      currentCount = count;
    } else if (currentCount + 1 + count > maxChars) {
      emitCurrent();
      current = std::string(word);
      currentCount = count;
    } else {
      current += ' ';
      current += word;
      currentCount += 1 + count;
    }
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  emitCurrent();
  return pieces;
}

std::string TranscriptEvent::json() const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  nlohmann::json object = {{"end_ms", endMs},    {"final", isFinal},       {"run", run},
                           {"segment", segment}, {"start_ms", startMs},    {"text", text},
                           {"track", track},     {"ts", std::llround(ms)}, {"type", "transcript"}};
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::string(kEncodingFailedEvent);
  }
}

std::string TranscriptEvent::coalescingKey() const {
  return "transcript:" + std::to_string(run) + ":" + track + ":" + std::to_string(segment);
}

TranscriptAssembler::TranscriptAssembler(std::string track, int64_t maxChars, int64_t run)
    : track_(std::move(track)), maxChars_(maxChars), run_(run) {}

int64_t TranscriptAssembler::segment(int64_t key) {
  if (const auto it = open_.find(key); it != open_.end()) return it->second;
  const int64_t number = nextSegment_++;
  open_[key] = number;
  return number;
}

std::vector<TranscriptEvent> TranscriptAssembler::accept(int64_t key, std::string_view text,
                                                         bool isFinal, double start, double end) {
  const std::string_view trimmed = trimWhite(text);
  const bool content = hasContent(trimmed);
  const int64_t startMs = roundedMs(start);
  const int64_t endMs = std::max(startMs, roundedMs(end));
  std::vector<TranscriptEvent> events;

  if (!isFinal) {
    if (!content) return events;
    const int64_t number = segment(key);
    std::string shown(trimmed);
    const std::vector<std::size_t> bounds = graphemeBoundaries(trimmed);
    const auto count = static_cast<int64_t>(bounds.size()) - 1;
    if (count > maxChars_) {
      const std::size_t tailFrom = bounds[static_cast<std::size_t>(count - (maxChars_ - 1))];
      std::string_view tail = trimmed.substr(tailFrom);
      if (const std::size_t space = tail.find(' '); space != std::string_view::npos) {
        tail = tail.substr(space + 1);
      }
      shown = "\u2026" + std::string(tail);
    }
    events.push_back({track_, number, std::move(shown), false, startMs, endMs, run_});
    return events;
  }

  std::optional<int64_t> openSegment;
  if (const auto it = open_.find(key); it != open_.end()) {
    openSegment = it->second;
    open_.erase(it);
  }
  if (!content) {
    if (openSegment) events.push_back({track_, *openSegment, "", true, startMs, endMs, run_});
    return events;
  }
  const std::vector<std::string> pieces = splitToMaxChars(trimmed, maxChars_);
  const int64_t total = graphemeCount(trimmed);
  const int64_t duration = endMs - startMs;
  int64_t consumed = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const int64_t number = (i == 0 && openSegment) ? *openSegment : nextSegment_++;
    const auto share = [&](int64_t chars) {
      return std::llround(static_cast<double>(chars) * static_cast<double>(duration) /
                          static_cast<double>(total));
    };
    const int64_t pieceStart = startMs + share(consumed);
    consumed += graphemeCount(pieces[i]) + (i + 1 < pieces.size() ? 1 : 0);
    const int64_t pieceEnd = i + 1 == pieces.size() ? endMs : startMs + share(consumed);
    events.push_back({track_, number, pieces[i], true, pieceStart, pieceEnd, run_});
  }
  return events;
}

}  // namespace TevAudio
