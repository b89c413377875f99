#include "platform/speech/linux/decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tev::speech::detail {
namespace {

constexpr std::size_t kMaxIdlePerModel = 2;
constexpr int kMmapThresholdBytes = 128 * 1024;  // glibc's own starting value
constexpr const char* kLanguageSearch = "_default";

// Held while a decoder loads: one load at a time (see Decoder::load).
std::mutex& loading_lock() {
  static std::mutex& instance = *std::make_unique<std::mutex>().release();
  return instance;
}

std::string cache_key(const SpeechModel& model, const DecoderOptions& options) {
  return model.acoustic_model.string() + '\n' + model.language_model.string() + '\n' +
         model.dictionary.string() + '\n' + options.grammar.value_or("");
}

struct Cache {
  std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<Decoder>>> idle;
};

// Process-wide and never destroyed: leases may be returned while the process exits.
Cache& cache() {
  static Cache& instance = *std::make_unique<Cache>().release();
  return instance;
}

// "word(2)" is the second pronunciation of "word"; "<s>", "<sil>", "[NOISE]" are fillers and
// "(NULL)" a grammar's empty step.
std::optional<std::string> spoken_word(const char* raw) {
  if (!raw || raw[0] == '\0' || raw[0] == '<' || raw[0] == '[' || raw[0] == '(')
    return std::nullopt;
  std::string word(raw);
  if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) {
    word.resize(paren);
  }
  return word;
}

}  // namespace

// A decoder's own language model. Each decoder loads its own: the library keeps the model
// reference-counted but not thread-safe (scoring rewrites the model's cache of the last history,
// and its reference counts are plain integers), so a model shared by the microphone's and the
// system audio's decoders would make them take turns, and live transcripts fall behind when both
// sides speak at once.
struct LanguageModel {
  ngram_model_t* model = nullptr;
  ~LanguageModel() {
    if (model) ngram_model_free(model);
  }
};

namespace {

// The model of the file, read with the decoder's settings and its log table; null when the file
// does not read.
std::unique_ptr<LanguageModel> language_model(const std::string& path, cmd_ln_t* config,
                                              ps_decoder_t* decoder) {
  auto language = std::make_unique<LanguageModel>();
  language->model = ngram_model_read(config, path.c_str(), NGRAM_AUTO, ps_get_logmath(decoder));
  if (!language->model) return nullptr;
  return language;
}

}  // namespace

struct Decoder::Handles {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  std::unique_ptr<LanguageModel> language;  // none with a grammar
  ~Handles() {
    // The decoder holds a reference to the model: it goes first.
    if (decoder) ps_free(decoder);
    language.reset();
    if (config) cmd_ln_free_r(config);
  }
};

Decoder::Decoder(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Decoder::~Decoder() {
  if (!in_utterance_) return;
  ps_end_utt(handles_->decoder);
}

std::unique_ptr<Decoder> Decoder::load(const SpeechModel& model, const DecoderOptions& options) {
  // Called under the loading lock: the library's set-up writes process-wide state (its log
  // stream, the dither's random generator) without locks, so decoders load one at a time.
  // Logging is switched off once, here, rather than through a log file per decoder, whose open
  // and close would race.
  static std::once_flag setup;
  std::call_once(setup, [] {
    err_set_logfp(nullptr);  // the library logs to stderr otherwise
    // glibc raises its mmap threshold to the largest block freed so far. A search grows its
    // back-pointer table to 13 MiB by doubling and builds each utterance's lattice from 256 KiB
    // blocks; once the first table is outgrown all of these land in the decoder threads' arenas,
    // among long-lived allocations, and the freed space fragments them (resident memory crept up
    // at every long utterance). A fixed threshold keeps them mapped on their own and returned to
    // the system when freed.
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  });
  const std::string acoustic = model.acoustic_model.string();
  const std::string dictionary = model.dictionary.string();
  auto handles = std::make_unique<Handles>();
  // Silence is kept in the audio, so frame numbers count from the utterance's first sample. The
  // search (grammar or language model) is attached after the set-up.
  handles->config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-dict", dictionary.c_str(),
                  "-remove_silence", "no", "-dither", "yes", "-samprate", "16000", nullptr);
  if (!handles->config) return nullptr;
  handles->decoder = ps_init(handles->config);
  if (!handles->decoder) return nullptr;
  if (options.grammar) {
    if (ps_set_jsgf_string(handles->decoder, "grammar", options.grammar->c_str()) != 0 ||
        ps_set_search(handles->decoder, "grammar") != 0) {
      return nullptr;
    }
  } else {
    handles->language =
        language_model(model.language_model.string(), handles->config, handles->decoder);
    if (!handles->language) return nullptr;
    if (ps_set_lm(handles->decoder, kLanguageSearch, handles->language->model) != 0 ||
        ps_set_search(handles->decoder, kLanguageSearch) != 0) {
      return nullptr;
    }
  }
  return std::unique_ptr<Decoder>(new Decoder(std::move(handles)));
}

bool Decoder::start_utterance() {
  if (in_utterance_) return true;
  in_utterance_ = ps_start_utt(handles_->decoder) == 0;
  return in_utterance_;
}

void Decoder::process(std::span<const int16_t> samples) {
  if (!in_utterance_ || samples.empty()) return;
  ps_process_raw(handles_->decoder, samples.data(), samples.size(), FALSE, FALSE);
}

bool Decoder::end_utterance() {
  if (!in_utterance_) return false;
  in_utterance_ = false;
  return ps_end_utt(handles_->decoder) == 0;
}

std::string Decoder::hypothesis() {
  int32 score = 0;
  const char* text = ps_get_hyp(handles_->decoder, &score);
  if (!text) return {};
  // The hypothesis holds words only; collapse any doubled blanks.
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(*p);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<WordSegment> Decoder::words(double utterance_start_seconds) {
  struct Raw {
    std::string word;
    int first;
    int last;
  };
  std::vector<Raw> segments;
  for (ps_seg_t* segment = ps_seg_iter(handles_->decoder); segment;
       segment = ps_seg_next(segment)) {
    int first = 0;
    int last = 0;
    ps_seg_frames(segment, &first, &last);
    const char* word = ps_seg_word(segment);
    segments.push_back({word ? word : "", first, last});
  }
  if (segments.empty()) return {};
  // After partial hypotheses the grammar search numbers the frames of a later utterance from
  // an earlier one's start. The backtrace always reaches the utterance's last frame, so that
  // end tells where this utterance's frame zero lies.
  const int frames = ps_get_n_frames(handles_->decoder);
  const int base = std::max(0, segments.back().last + 2 - frames);
  std::vector<WordSegment> words;
  for (const Raw& segment : segments) {
    const auto word = spoken_word(segment.word.c_str());
    if (!word) continue;
    words.push_back({*word, utterance_start_seconds + (segment.first - base) / kFramesPerSecond,
                     (segment.last + 1 - segment.first) / kFramesPerSecond});
  }
  return words;
}

void DecoderReturn::operator()(Decoder* decoder) const {
  std::unique_ptr<Decoder> owned(decoder);
  if (!owned) return;
  if (owned->in_utterance()) owned->end_utterance();
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto& idle = c.idle[key];
  if (idle.size() < kMaxIdlePerModel) idle.push_back(std::move(owned));
}

namespace {

DecoderLease take_idle(const std::string& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto& idle = c.idle[key];
  if (idle.empty()) return DecoderLease(nullptr, DecoderReturn{key});
  DecoderLease lease(idle.back().release(), DecoderReturn{key});
  idle.pop_back();
  return lease;
}

}  // namespace

DecoderLease acquire_decoder(const SpeechModel& model, const DecoderOptions& options) {
  std::string key = cache_key(model, options);
  if (auto lease = take_idle(key)) return lease;
  if (!model.installed) return DecoderLease(nullptr, DecoderReturn{key});
  std::lock_guard lock(loading_lock());
  // The load this one waited for (a preload, another track's) may have left its decoder idle:
  // take it rather than load one more, which would hold the models' memory a second time.
  if (auto lease = take_idle(key)) return lease;
  return DecoderLease(Decoder::load(model, options).release(), DecoderReturn{std::move(key)});
}

void release_freed_memory() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> last{Clock::now().time_since_epoch().count()};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep previous = last.load();
  if (now - previous < Clock::duration(kReleaseSpacing).count()) return;
  // One thread wins each window; the others go on decoding.
  if (!last.compare_exchange_strong(previous, now)) return;
  malloc_trim(0);
}

void to_pcm16(std::span<const float> in, std::vector<int16_t>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float clamped = std::clamp(in[i], -1.0f, 1.0f);
    out[i] = static_cast<int16_t>(std::lrint(clamped * 32767.0f));
  }
}

}  // namespace tev::speech::detail

namespace tev::speech {

bool load(const SpeechModel& model, const DecoderOptions& options) {
  if (!model.installed) return false;
  return detail::acquire_decoder(model, options) != nullptr;  // returned to the cache right away
}

void preload(const SpeechModel& model, const DecoderOptions& options) {
  if (!model.installed) return;
  std::thread([model, options] {
    auto lease = detail::acquire_decoder(model, options);  // returned to the cache right away
  }).detach();
}

}  // namespace tev::speech
