#include "audio/live/live_transcription.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "audio/live/analyzer_backend.h"
#include "audio/live/live_locale.h"
#include "audio/live/recognizer_backend.h"

namespace TevAudio {

namespace {

constexpr int32_t kAccepted = 0;
constexpr int32_t kLocaleRefused = 7;
constexpr int32_t kNoEngine = 10;

const char* engineLabel(LiveEngine engine) {
  return engine == LiveEngine::speechAnalyzer ? "the speech analyzer"
                                              : "the speech recognizer (on-device)";
}

class SystemLiveEngines final : public LiveEngines {
 public:
  explicit SystemLiveEngines(std::filesystem::path modelRoot) : modelRoot_(std::move(modelRoot)) {}

  // The catalog is read at every call: a model package installed while the program runs serves
  // the next recording.
  std::optional<LivePlan> resolve(const std::optional<std::string>& locale) override {
    const std::string requested =
        locale ? canonicalLocale(*locale)
               : systemLocale([](const char* name) { return std::getenv(name); });
    auto model = tev::speech::ModelCatalog::scan(modelRoot_).find(requested);
    if (!model) return std::nullopt;
    const char* forced = std::getenv("TEV_LIVE_ENGINE");
    const bool recognizer = forced != nullptr && std::string_view(forced) == "recognizer";
    LivePlan plan;
    plan.engine = recognizer ? LiveEngine::sfSpeechRecognizer : LiveEngine::speechAnalyzer;
    plan.locale = recognizer ? requested : model->locale;
    plan.model = *model;
    // Load the decoder now so that the start does not wait for it.
    if (model->installed) tev::speech::preload(*model);
    return plan;
  }

  tev::Result<std::shared_ptr<LiveBackend>, LiveStartFailure> make(const LivePlan& plan) override {
    // The plan may have been made before the model was installed (or after it was removed).
    const auto found = tev::speech::ModelCatalog::scan(modelRoot_).find(plan.model.locale);
    const tev::speech::SpeechModel model = found.value_or(plan.model);
    if (!found || !model.installed) {
      return tev::fail(LiveStartFailure{
          "unavailable", "speech model for " + plan.locale +
                             " could not be installed: install the package " + model.package});
    }
    const bool recognizer = plan.engine == LiveEngine::sfSpeechRecognizer;
    // A model that cannot be loaded fails the start here, instead of each track's engine failing
    // after live transcription was reported as listening.
    if (!tev::speech::load(model)) {
      return tev::fail(LiveStartFailure{
          "error", std::string(recognizer ? "the speech recognizer" : "the speech analyzer") +
                       " could not start: the speech model for " + model.locale +
                       " could not be loaded"});
    }
    if (recognizer) {
      auto backend = RecognizerBackend::create(tev::speech::make_recognizer(model),
                                               makeQueueScheduler("ai.tevlumen.live.sfspeech"));
      if (!backend) {
        return tev::fail(LiveStartFailure{
            "unavailable", "on-device recognition is not supported for " + plan.locale});
      }
      return backend;
    }
    auto backend = AnalyzerBackend::start(
        [model](tev::speech::AnalyzerCallbacks callbacks) {
          return tev::speech::start_analyzer(model, std::move(callbacks));
        },
        makeQueueScheduler("ai.tevlumen.live.analyzer"));
    if (!backend) {
      return tev::fail(LiveStartFailure{
          "error", "the speech analyzer could not start: the model could not be opened"});
    }
    return backend;
  }

 private:
  const std::filesystem::path modelRoot_;
};

}  // namespace

const char* liveEngineRawValue(LiveEngine engine) {
  return engine == LiveEngine::speechAnalyzer ? "speech_analyzer" : "sf_speech_recognizer";
}

std::unique_ptr<LiveEngines> makeSystemLiveEngines(const std::filesystem::path& modelRoot) {
  return std::make_unique<SystemLiveEngines>(modelRoot);
}

LiveTranscription& LiveTranscription::shared() {
  // Kept until the process ends: the recorder's hooks and the C entry points may run late in
  // its shutdown.
  // The owner itself is what the static holds, so leak checkers see it reachable.
  static const auto* const owner = new std::shared_ptr<LiveTranscription>(
      create(makeSystemLiveEngines(kSystemModelRoot), &EventQueue::shared()));
  return **owner;
}

std::shared_ptr<LiveTranscription> LiveTranscription::create(
    std::unique_ptr<LiveEngines> engines, EventQueue* events,
    std::shared_ptr<tev::media::Media> media) {
  return std::shared_ptr<LiveTranscription>(new LiveTranscription(
      std::move(engines), events ? events : &EventQueue::shared(), std::move(media)));
}

LiveTranscription::LiveTranscription(std::unique_ptr<LiveEngines> engines, EventQueue* events,
                                     std::shared_ptr<tev::media::Media> media)
    : engines_(std::move(engines)), events_(events), media_(std::move(media)) {}

LiveTranscription::~LiveTranscription() = default;

int32_t LiveTranscription::setEnabledText(int32_t enabled, const char* locale) {
  const LocaleText checked = checkLocaleText(locale);
  if (checked.refused) return kLocaleRefused;
  return setEnabled(enabled != 0, checked.locale);
}

int32_t LiveTranscription::setEnabled(bool enabled, const std::optional<std::string>& locale) {
  if (!enabled) {
    control_.sync([this] { disable(); });
    return kAccepted;
  }
  auto plan = engines_->resolve(locale);
  if (!plan) return kNoEngine;
  lock_.lock();
  cachedPlan_ = plan;
  lock_.unlock();
  // No speech permission exists on this system, so the permission refusal never applies.
  control_.sync([this, &plan] { applyPlan(*plan); });
  return kAccepted;
}

int32_t LiveTranscription::permissionStatus() {
  lock_.lock();
  const bool cached = cachedPlan_.has_value();
  lock_.unlock();
  if (cached) return 2;
  // Nothing is asked of the person on this system: an engine for the locale is authorized.
  return engines_->resolve(std::nullopt) ? 2 : 3;
}

LiveState LiveTranscription::state() {
  lock_.lock();
  const LiveState value = currentState_;
  lock_.unlock();
  return value;
}

void LiveTranscription::setState(LiveState value) {
  lock_.lock();
  currentState_ = value;
  lock_.unlock();
}

void LiveTranscription::flushControl() {
  // A start hops from the control queue to the starter and back.
  control_.sync([] {});
  starter_.sync([] {});
  control_.sync([] {});
}

void LiveTranscription::disable() {
  enabled_ = false;
  if (!tracks_.empty() || state() != LiveState::off) stopTracks(true);
  setState(LiveState::off);
}

void LiveTranscription::applyPlan(const LivePlan& plan) {
  const bool changed = !enabled_ || !plan_ || !(*plan_ == plan);
  enabled_ = true;
  plan_ = plan;
  if (recorders_.empty()) return;
  if (!changed && !tracks_.empty()) return;
  if (!tracks_.empty()) stopTracks(false);
  startTracks();
}

void LiveTranscription::setSink(const std::shared_ptr<TrackRecorder>& writer,
                                std::shared_ptr<LiveAudioSink> sink) {
  writer->queue().sync([&] { writer->setLiveSink(std::move(sink)); });
}

void LiveTranscription::startTracks() {
  if (!plan_ || recorders_.empty()) return;
  const int64_t g = ++generation_;
  setState(LiveState::starting);
  const LivePlan plan = *plan_;
  std::weak_ptr<LiveTranscription> weak = weak_from_this();
  for (const auto& writer : recorders_) {
    const std::string name = writer->track() == TrackKind::mic ? "mic" : "system";
    auto track = LiveTrack::create({name, g, events_, 30, media_});
    if (!track) continue;
    track->onError = [weak, name](const std::string& message) {
      if (auto self = weak.lock()) self->events_->emit("live", "error", message, {{"track", name}});
    };
    setSink(writer, track);
    tracks_.push_back(std::move(track));
  }
  // Making an engine loads its speech model, which takes a second: it happens on a queue of its
  // own while the tracks keep their audio, and the result comes back here, where a run that moved
  // on meanwhile drops it.
  starter_.async([weak, plan, g, tracks = tracks_] {
    const auto self = weak.lock();
    if (!self) return;
    // A run that was stopped or replaced while this waited in line (a quick stop, a second
    // start) makes no engines: each one loads a speech model for nothing.
    const auto stillCurrent = [&self, g] {
      bool current = false;
      self->control_.sync([&] { current = self->generation_ == g; });
      return current;
    };
    if (!stillCurrent()) return;
    std::vector<std::shared_ptr<LiveBackend>> backends;
    std::optional<LiveStartFailure> failure;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      auto backend = self->engines_->make(plan);
      if (!backend) {
        failure = backend.error();
        break;
      }
      backends.push_back(std::move(*backend));
      if (!stillCurrent()) {
        for (const auto& made : backends) made->cancel();
        return;
      }
    }
    self->control_.async([self, plan, g, tracks, backends, failure] {
      const bool current = self->generation_ == g;
      if (!current || failure) {
        for (const auto& backend : backends) backend->cancel();
        if (current) self->startFailure(*failure, g);
        return;
      }
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        LiveTrack::connectBackend(backends[i], tracks[i]);
      }
      self->emitStarted(plan, g);
    });
  });
}

void LiveTranscription::startFailure(const LiveStartFailure& failure, int64_t g) {
  if (generation_ != g) return;
  stopTracks(false);
  setState(LiveState::unavailable);
  events_->emit("live", failure.code, failure.message);
}

void LiveTranscription::emitStarted(const LivePlan& plan, int64_t g) {
  if (generation_ != g) return;
  setState(LiveState::listening);
  events_->emit("live", "started",
                std::string("Live transcription on this computer with ") +
                    engineLabel(plan.engine) + ", " + plan.locale,
                {{"engine", liveEngineRawValue(plan.engine)}, {"locale", plan.locale}, {"run", g}});
}

void LiveTranscription::stopTracks(bool emitStopped) {
  const int64_t run = generation_;
  ++generation_;
  for (const auto& writer : recorders_) setSink(writer, nullptr);
  auto tracks = std::move(tracks_);
  tracks_.clear();
  if (tracks.empty()) {
    if (emitStopped) events_->emit("live", "stopped", std::nullopt, {{"run", run}});
    return;
  }
  auto left = std::make_shared<std::atomic<std::size_t>>(tracks.size());
  std::weak_ptr<LiveTranscription> weak = weak_from_this();
  for (const auto& track : tracks) {
    track->queue().async([track, left, weak, emitStopped, run] {
      track->finish(kFinishSeconds, [left, weak, emitStopped, run] {
        if (left->fetch_sub(1) != 1 || !emitStopped) return;
        if (auto self = weak.lock()) {
          self->control_.async([self, run] {
            self->events_->emit("live", "stopped", std::nullopt, {{"run", run}});
          });
        }
      });
    });
  }
}

void LiveTranscription::attachRecorders(std::vector<std::shared_ptr<TrackRecorder>> recorders) {
  control_.async([self = shared_from_this(), recorders = std::move(recorders)]() mutable {
    self->recorders_ = std::move(recorders);
    if (self->enabled_) self->startTracks();
  });
}

void LiveTranscription::recordingStopped() {
  control_.async([self = shared_from_this()] {
    self->stopTracks(!self->tracks_.empty());
    // Released only now: the sinks were cleared on the writers' queues above.
    self->recorders_.clear();
    self->setState(LiveState::off);
  });
}

}  // namespace TevAudio
