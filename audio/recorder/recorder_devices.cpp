// Device-change handling of the recorder: every notification hops to the state queue, is
// debounced there, and then restarts the capture it concerns; none of it changes the engine
// state. Pending checks and retries hold the session they were made for and do nothing once it
// is no longer the current one.
#include "audio/recorder/recorder.h"

namespace TevAudio {

using tev::audio::DeviceEvent;
using tev::audio::DeviceEventKind;

void Recorder::later(std::chrono::nanoseconds delay, std::function<void()> task) {
  if (dependencies_.delays) {
    dependencies_.delays->after(delay, std::move(task));
  } else {
    queue_->asyncAfter(delay, std::move(task));
  }
}

void Recorder::onSessionQueue(const WeakSession& session,
                              std::function<void(const SessionRef&)> work) {
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  queue_->async([weakRecorder, session, work = std::move(work)] {
    const auto recorder = weakRecorder.lock();
    const auto current = session.lock();
    if (!recorder || !current || recorder->session_ != current) return;
    work(current);
  });
}

void Recorder::debounce(const SessionRef& session, int64_t Session::*generation,
                        std::function<void(const SessionRef&)> check) {
  const int64_t mine = ++((*session).*generation);
  WeakSession weakSession = session;
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  later(kDebounce, [weakRecorder, weakSession, generation, mine, check = std::move(check)] {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->onSessionQueue(weakSession, [generation, mine, check](const SessionRef& current) {
      if ((*current).*generation == mine) check(current);
    });
  });
}

std::optional<tev::audio::ListenerId> Recorder::listenForSession(
    tev::audio::AudioSystem& system, DeviceEventKind kind,
    const std::optional<tev::audio::DeviceId>& device, const SessionRef& session,
    std::function<void(Recorder&, const SessionRef&)> work) {
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  WeakSession weakSession = session;
  return system.addListener(
      kind, device, [weakRecorder, weakSession, work = std::move(work)](const DeviceEvent&) {
        const auto recorder = weakRecorder.lock();
        if (!recorder) return;
        recorder->onSessionQueue(
            weakSession, [recorder, work](const SessionRef& current) { work(*recorder, current); });
      });
}

void Recorder::addDeviceListeners(const SessionRef& session) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  if (!system) return;
  session->outputListener = listenForSession(
      *system, DeviceEventKind::DefaultOutputChanged, std::nullopt, session,
      [](Recorder& recorder, const SessionRef& current) {
        recorder.debounce(current, &Session::outputCheckGeneration,
                          [strong = recorder.shared_from_this()](const SessionRef& again) {
                            strong->checkOutput(again);
                          });
      });
  session->inputListener =
      listenForSession(*system, DeviceEventKind::DefaultInputChanged, std::nullopt, session,
                       [](Recorder& recorder, const SessionRef& current) {
                         recorder.scheduleMicCheck(current, false);
                       });
  session->serverListener = listenForSession(
      *system, DeviceEventKind::SoundServerBack, std::nullopt, session,
      [](Recorder& recorder, const SessionRef& current) { recorder.recoverCaptures(current); });
  if (!session->dataSourceListener && session->outputDevice) {
    addDataSourceListener(session, *session->outputDevice);
  }
}

void Recorder::addDataSourceListener(const SessionRef& session,
                                     const tev::audio::DeviceId& device) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  if (!system) return;
  if (session->dataSourceListener) {
    if (session->dataSourceListener->device == device) return;
    system->removeListener(session->dataSourceListener->id);
    session->dataSourceListener.reset();
  }
  const auto id = listenForSession(*system, DeviceEventKind::DataSourceChanged, device, session,
                                   [](Recorder& recorder, const SessionRef& current) {
                                     recorder.emitSpeakerMode(*current, true);
                                   });
  if (id) session->dataSourceListener = DataSourceListener{device, *id};
}

void Recorder::removeListeners(Session& session) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  if (system) {
    if (session.outputListener) system->removeListener(*session.outputListener);
    if (session.inputListener) system->removeListener(*session.inputListener);
    if (session.serverListener) system->removeListener(*session.serverListener);
    if (session.dataSourceListener) system->removeListener(session.dataSourceListener->id);
  }
  session.outputListener.reset();
  session.inputListener.reset();
  session.serverListener.reset();
  session.dataSourceListener.reset();
}

void Recorder::scheduleMicCheck(const SessionRef& session, bool restart) {
  if (restart) session->micNeedsRestart = true;
  debounce(session, &Session::micCheckGeneration,
           [this](const SessionRef& current) { checkMic(current); });
}

void Recorder::checkMic(const SessionRef& session) {
  if (state() != RecorderState::recording) {
    session->micNeedsRestart = false;
    return;
  }
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  const auto device = system ? system->defaultInputDevice() : std::nullopt;
  if (!session->micNeedsRestart && session->mic && device == session->lastInputDevice) return;
  session->micNeedsRestart = false;
  const auto previousDevice = session->lastInputDevice;
  const MicFormat previousFormat = session->lastMicFormat;
  stopMic(*session);
  if (!startMic(*session)) {
    ++session->micRetryChain;
    scheduleMicRetry(session, 1, previousDevice, previousFormat);
    return;
  }
  reportMicChange(*session, previousDevice, previousFormat);
}

void Recorder::scheduleMicRetry(const SessionRef& session, int attempt,
                                std::optional<tev::audio::DeviceId> previousDevice,
                                MicFormat previousFormat) {
  const auto delay = retryDelay(attempt);
  const int64_t chain = session->micRetryChain;
  WeakSession weakSession = session;
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  later(delay, [weakRecorder, weakSession, attempt, chain, previousDevice, previousFormat] {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->onSessionQueue(weakSession, [recorder, attempt, chain, previousDevice,
                                           previousFormat](const SessionRef& current) {
      if (recorder->state() != RecorderState::recording || current->mic ||
          current->micRetryChain != chain) {
        return;
      }
      recorder->restartMic(current, attempt, previousDevice, previousFormat);
    });
  });
}

void Recorder::restartMic(const SessionRef& session, int attempt,
                          std::optional<tev::audio::DeviceId> previousDevice,
                          MicFormat previousFormat) {
  stopMic(*session);
  if (auto started = startMic(*session); !started) {
    if (attempt > kLastRetriedAttempt) {
      events_.emit("error", "mic_failed", "microphone stopped: " + started.error().text());
      session->micLossReported = true;
      return;
    }
    scheduleMicRetry(session, attempt + 1, previousDevice, previousFormat);
    return;
  }
  reportMicChange(*session, previousDevice, previousFormat);
}

void Recorder::reportMicChange(Session& session,
                               const std::optional<tev::audio::DeviceId>& previousDevice,
                               MicFormat previousFormat) {
  const bool deviceChanged = session.lastInputDevice != previousDevice;
  const bool formatChanged = session.lastMicFormat != previousFormat;
  if (!deviceChanged && !formatChanged) return;
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  std::string name = "unknown";
  if (session.lastInputDevice && system) {
    name = system->deviceName(*session.lastInputDevice).value_or("unknown");
  }
  events_.emit("warning", "input_device_changed", "microphone is now " + name);
}

void Recorder::checkOutput(const SessionRef& session) {
  const std::shared_ptr<tev::audio::AudioSystem> system = audioSystem();
  const auto device = system ? system->defaultOutputDevice() : std::nullopt;
  std::string name;
  if (!device) {
    if (!session->outputDevice) {
      emitSpeakerMode(*session, true);
      return;
    }
    session->outputDevice.reset();
    name = "none";
  } else {
    if (device == session->outputDevice) {
      emitSpeakerMode(*session, true);
      // The same output, back after it went away: a system capture that gave up starts again.
      if (session->systemTrack && !session->system && state() == RecorderState::recording) {
        rebuildSystemCapture(session, 0, ++session->systemRetryChain);
      }
      return;
    }
    session->outputDevice = device;
    name = system->deviceName(*device).value_or("none");
  }
  events_.emit("warning", "output_device_changed", "output is now " + name);
  if (session->systemTrack && state() == RecorderState::recording) {
    stopSystem(*session);
    startSystemCapture(session);
  } else if (device) {
    addDataSourceListener(session, *device);
  }
  const bool speaker = device && system->isBuiltInSpeaker(*device);
  if (speaker) {
    events_.emit("warning", "speaker_mode", std::string(kSpeakerWarning));
    session->speakerMode = true;
  } else {
    session->speakerMode = false;
  }
}

std::chrono::nanoseconds Recorder::retryDelay(int attempt) {
  // 0.5 s before attempt 1, then 0.5 × 2^attempt after the failure of `attempt`.
  return kFirstRetry * (1 << (attempt - 1));
}

void Recorder::systemCaptureFailed(const SessionRef& session) {
  events_.emit(
      "warning", "system_audio_unavailable",
      systemUnavailableMessage(TevError{"system_audio_unavailable", "the output capture stopped"}));
  session->systemLossReported = true;
  stopSystem(*session);
  const int64_t chain = ++session->systemRetryChain;
  debounce(session, &Session::systemRestartGeneration,
           [this, chain](const SessionRef& current) { rebuildSystemCapture(current, 0, chain); });
}

void Recorder::rebuildSystemCapture(const SessionRef& session, int attempt, int64_t chain) {
  // A resume or an output change may have started one meanwhile, or a newer failure began
  // retries of its own.
  if (state() != RecorderState::recording || session->system || !session->systemTrack ||
      session->systemRetryChain != chain) {
    return;
  }
  // Built as a start builds it: a stream that cannot be captured yet is retried by the capture
  // itself while the others are recorded and new ones are followed. Only a start that cannot
  // follow the streams at all (no output to capture, a failure of the sound system) is retried
  // here as a whole.
  auto started = openSystemCapture(session);
  if (started) return;
  if (attempt > kLastRetriedAttempt) {
    events_.emit("warning", "system_audio_unavailable", systemUnavailableMessage(started.error()));
    session->systemLossReported = true;
    return;
  }
  WeakSession weakSession = session;
  std::weak_ptr<Recorder> weakRecorder = weak_from_this();
  later(retryDelay(attempt + 1), [weakRecorder, weakSession, attempt, chain] {
    const auto recorder = weakRecorder.lock();
    if (!recorder) return;
    recorder->onSessionQueue(weakSession, [recorder, attempt, chain](const SessionRef& current) {
      recorder->rebuildSystemCapture(current, attempt + 1, chain);
    });
  });
}

void Recorder::recoverCaptures(const SessionRef& session) {
  // A paused recording starts both at its resume.
  if (state() != RecorderState::recording) return;
  if (!session->mic) checkMic(session);
  if (session->systemTrack && !session->system) {
    rebuildSystemCapture(session, 0, ++session->systemRetryChain);
  }
}

void Recorder::reportResumed(Session& session, TrackKind track) {
  bool& reported = track == TrackKind::mic ? session.micLossReported : session.systemLossReported;
  if (!std::exchange(reported, false)) return;
  events_.emit("warning", "capture_resumed",
               track == TrackKind::mic ? "recording the microphone again"
                                       : "recording other apps' audio again",
               {{"track", std::string(trackName(track))}});
}

void Recorder::restartSystemCapture(const SessionRef& session) {
  if (state() != RecorderState::recording || !session->system) return;
  stopSystem(*session);
  startSystemCapture(session);
}

}  // namespace TevAudio
