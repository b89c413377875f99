#include "meeting_detector/meeting_detector.h"

#include <algorithm>
#include <exception>
#include <variant>

#include "lib/logging.h"
#include "meeting_detector/meeting_decision.h"
#include "meeting_detector/meeting_status.h"
#include "meeting_detector/process_snapshot_reader.h"
#include "notify/notifications.h"
#include "recorder/session_id.h"

namespace tev_desktop_lib::meeting_detector {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kSigninCheckEvery{30};
constexpr std::uint64_t kMinWaitMs = 50;
// The one browser entry whose process is the web view's own media process on the other platform;
// the pages' dictation records through it.
constexpr std::string_view kOwnMediaApp = "com.apple.webkit.gpu";

std::shared_ptr<spdlog::logger> log() { return lib::logger("tev_desktop_lib::meeting_detector"); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

nlohmann::ordered_json settings_value(const MeetingSettings& settings) {
  return nlohmann::ordered_json::parse(meeting_settings_json(settings));
}

}  // namespace

MeetingDetector::MeetingDetector(std::shared_ptr<lib::MeetingState> state,
                                 std::unique_ptr<MeetingHost> host,
                                 std::unique_ptr<MeetingClock> clock,
                                 tev::runtime::Runtime& runtime)
    : state_(std::move(state)),
      host_(std::move(host)),
      clock_(std::move(clock)),
      runtime_(runtime),
      detector_clock_(DetectorClock::starting_at(clock_->monotonic(), clock_->boottime())) {}

ClockReading MeetingDetector::measure() {
  const ClockReading reading =
      measure_sleep_gap(detector_clock_, clock_->monotonic(), clock_->boottime());
  if (reading.slept) {
    log()->info("meeting detection: the computer was suspended for about {} s", reading.gap / 1000);
  }
  return reading;
}

tev::runtime::Task<void> MeetingDetector::run() {
  for (;;) {
    std::chrono::milliseconds wait = 4s;
    try {
      wait = co_await pass();
    } catch (const std::exception& error) {
      log()->error("meeting detection: a pass failed: {}", error.what());
    }
    co_await state_->wake().notified_for(wait);
  }
}

std::uint64_t MeetingDetector::wait_after(std::uint64_t now, std::chrono::milliseconds base,
                                          std::optional<std::uint64_t> deadline) {
  auto wait = static_cast<std::uint64_t>(base.count());
  const auto own = state_->with([](lib::MeetingFields& fields) -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> earliest;
    if (fields.call && fields.call->prompt) earliest = fields.call->prompt_expires_at;
    if (fields.deferred && (!earliest || fields.deferred->retry_at < *earliest)) {
      earliest = fields.deferred->retry_at;
    }
    return earliest;
  });
  for (const auto& d : {deadline, own}) {
    if (d) wait = std::min(wait, std::max(saturating_sub(*d, now), kMinWaitMs));
  }
  return wait;
}

tev::runtime::Task<std::chrono::milliseconds> MeetingDetector::pass() {
  struct Copy {
    MeetingSettings settings;
    DetectionState phase;
    bool signed_in = false;
  };
  Copy copy = state_->with([](lib::MeetingFields& fields) {
    return Copy{fields.settings, fields.detection, fields.signed_in};
  });
  const bool enabled = detection_enabled(copy.settings);
  const bool idle = std::holds_alternative<Idle>(copy.phase);

  const auto monotonic = clock_->monotonic();
  if (enabled && idle &&
      (!last_signin_check_ || monotonic - *last_signin_check_ >= kSigninCheckEvery)) {
    last_signin_check_ = monotonic;
    std::optional<bool> answer;
    try {
      MeetingHost* host = host_.get();
      auto check = [host] { return host->has_refresh_token(); };
      answer = co_await runtime_.spawn_blocking(std::move(check));
    } catch (const std::exception&) {
      answer.reset();
    }
    if (answer) {
      copy.signed_in = *answer;
      state_->with([&](lib::MeetingFields& fields) { fields.signed_in = *answer; });
    }
  }

  if (idle && (!enabled || !copy.signed_in)) {
    const ClockReading reading = measure();
    expire_prompt(reading.now);
    emit_meeting_status();
    const auto wait = wait_after(reading.now, enabled ? 30s : 60s, std::nullopt);
    co_return std::chrono::milliseconds(wait);
  }

  std::optional<std::vector<Process>> processes;
  try {
    MeetingHost* host = host_.get();
    auto snapshot = [host] {
      return take_process_snapshot([host](char* buffer, std::int32_t capacity) {
        return host->meeting_snapshot(buffer, capacity);
      });
    };
    processes = co_await runtime_.spawn_blocking(std::move(snapshot));
  } catch (const std::exception&) {
    processes.reset();
  }
  if (!processes) co_return std::chrono::milliseconds(4s);

  const auto self_audio_until =
      state_->with([](lib::MeetingFields& fields) { return fields.self_audio_until; });
  if (self_audio_until && clock_->monotonic() < *self_audio_until) {
    std::erase_if(*processes, [](const Process& process) {
      return equal_ignoring_case(process.app, kOwnMediaApp);
    });
  }

  const ClockReading reading = measure();
  const std::uint64_t now = reading.now;
  const DetectionConfig config = DetectionConfig::from(copy.settings);
  const DetectionObservation observation = build_observation(*processes, followed_app(copy.phase));
  DetectionStep step;
  const bool following_call =
      std::holds_alternative<Active>(copy.phase) || std::holds_alternative<Ending>(copy.phase);
  if (reading.slept && following_call) {
    // The call left the microphone before the suspend at the latest: the suspend counts
    // toward its grace.
    DetectionStep before =
        advance_detection(copy.phase, observation, saturating_sub(now, reading.gap), config);
    step = advance_detection(before.state, observation, now, config);
    before.actions.insert(before.actions.end(), step.actions.begin(), step.actions.end());
    step.actions = std::move(before.actions);
  } else if (reading.slept && std::holds_alternative<Candidate>(copy.phase)) {
    step = advance_detection(Idle{}, observation, now, config);
  } else {
    step = advance_detection(copy.phase, observation, now, config);
  }

  state_->with([&](lib::MeetingFields& fields) { fields.detection = step.state; });

  for (const DetectionAction& action : step.actions) {
    if (const auto* detected = std::get_if<Detected>(&action)) {
      co_await on_meeting_detected(detected->app, detected->mode, now);
    } else {
      co_await on_meeting_ended(std::get<Ended>(action).app, now);
    }
  }

  auto retry = state_->with([&](lib::MeetingFields& fields) -> std::optional<DeferredDetection> {
    if (!fields.deferred || fields.deferred->retry_at > now) return std::nullopt;
    DeferredDetection deferred = std::move(*fields.deferred);
    fields.deferred.reset();
    const auto followed = followed_app(fields.detection);
    if (!followed || followed->id != deferred.app_id) return std::nullopt;
    return deferred;
  });
  if (retry) {
    CallApp app{retry->app_id, retry->app_name, retry->browser};
    co_await on_meeting_detected(std::move(app), retry->mode, now);
  }

  expire_prompt(now);
  emit_meeting_status();

  const auto base = !observation.mic_apps.empty()              ? 1s
                    : std::holds_alternative<Idle>(step.state) ? 4s
                                                               : 1s;
  co_return std::chrono::milliseconds(wait_after(now, base, step.deadline));
}

void MeetingDetector::expire_prompt(std::uint64_t now) {
  const bool recording = host_->active_recording().has_value();
  const bool dropped = state_->with([&](lib::MeetingFields& fields) {
    if (!fields.call || !fields.call->prompt) return false;
    if (now < fields.call->prompt_expires_at && !recording) return false;
    fields.call->prompt.reset();
    return true;
  });
  if (dropped) host_->hide_dock_after(0s);
}

void MeetingDetector::emit_meeting_status() {
  const auto active = host_->active_recording();
  const std::int32_t mic = host_->mic_permission();
  auto changed = state_->with([&](lib::MeetingFields& fields) -> std::optional<MeetingStatus> {
    MeetingStatus status = build_meeting_status(fields, active, mic);
    if (fields.last_status && *fields.last_status == status) return std::nullopt;
    fields.last_status = status;
    return status;
  });
  if (changed) host_->emit("meeting://status", status_json(*changed));
}

bool MeetingDetector::take_first_run_notice(lib::MeetingFields& fields) {
  if (fields.settings.firstRunNoticeShown) return false;
  fields.settings.firstRunNoticeShown = true;
  save_meeting_settings(fields);
  return true;
}

void MeetingDetector::save_meeting_settings(const lib::MeetingFields& fields) {
  if (!fields.settings_path) return;
  auto written = write_meeting_settings_file(*fields.settings_path, fields.settings);
  if (!written) {
    log()->warn("meeting detection: could not save its settings ({})", written.error());
  }
}

void MeetingDetector::emit_meeting_settings(const MeetingSettings& settings) {
  host_->emit("meeting://settings", meeting_settings_json(settings));
}

tev::runtime::Task<void> MeetingDetector::on_meeting_detected(CallApp app, DetectionMode mode,
                                                              std::uint64_t now) {
  const bool held_back = state_->with([&](lib::MeetingFields& fields) {
    if (now >= fields.settle_until) return false;
    fields.deferred = DeferredDetection{app.id, app.name, app.browser, fields.settle_until, mode};
    return true;
  });
  if (held_back) {
    log()->info("meeting detection: waiting for the last recording to settle before {}", app.name);
    co_return;
  }
  const std::string meeting_id = recorder::new_uuid_v4();
  log()->info("meeting detection: {} call detected (mode {})", app.name,
              detection_mode_log_name(mode));
  const auto active = host_->active_recording();
  const std::int32_t mic = host_->mic_permission();
  const MeetingDecision decision = decide_detected(mode, active, mic);
  state_->with([&](lib::MeetingFields& fields) {
    fields.call =
        CurrentCall{meeting_id, app.id, app.name, app.browser, std::nullopt, 0, std::nullopt};
  });
  host_->emit("meeting://detected", detected_json(meeting_id, app, mode));

  if (std::holds_alternative<LeaveAlone>(decision)) {
    log()->info("meeting detection: a recording is already running; leaving it alone");
  } else if (std::holds_alternative<MicrophoneOff>(decision)) {
    log()->info("meeting detection: the microphone is off for Tev; nothing to offer");
  } else if (const auto* prompt = std::get_if<Prompt>(&decision)) {
    emit_meeting_prompt(meeting_id, prompt->needs_permission, now);
  } else {
    co_await automatic_start(meeting_id, app, now);
  }
  emit_meeting_status();
}

tev::runtime::Task<void> MeetingDetector::automatic_start(std::string meeting_id, CallApp app,
                                                          std::uint64_t now) {
  MeetingHost* host = host_.get();
  tev::Result<std::string, recorder::RecorderError> started =
      tev::fail(recorder::RecorderError::EngineFailed);
  try {
    auto start = [host] { return host->start_session(false); };
    started = co_await runtime_.spawn_blocking(std::move(start));
  } catch (const std::exception&) {
  }
  if (started) {
    const std::string session_id = *started;
    const bool first_run = state_->with([&](lib::MeetingFields& fields) {
      if (fields.call && fields.call->meeting_id == meeting_id)
        fields.call->session_id = session_id;
      return take_first_run_notice(fields);
    });
    log()->info("meeting detection: took notes of a {} call automatically", app.name);
    host_->emit("meeting://started", started_json({meeting_id, app, session_id, true, first_run}));
    host_->show_dock_tile();
    runtime_.spawn([](tev::runtime::Runtime& runtime, std::shared_ptr<MeetingHost> host,
                      notify::Notice notice) -> tev::runtime::Task<void> {
      try {
        auto post = [host, notice] {
          host->post_notification(notice.identifier, notice.title, notice.body);
        };
        co_await runtime.spawn_blocking(std::move(post));
      } catch (const std::exception&) {
      }
    }(runtime_, host_, notify::taking_notes_notice(app.name, session_id)));
    co_return;
  }
  switch (started.error()) {
    case recorder::RecorderError::AlreadyRecording:
    case recorder::RecorderError::MicrophoneDenied:
      break;
    case recorder::RecorderError::MicrophonePermissionNeeded:
      emit_meeting_prompt(meeting_id, true, now);
      break;
    default:
      log()->warn("meeting detection: could not start automatically ({}); asking instead",
                  recorder::error_message(started.error()));
      emit_meeting_prompt(meeting_id, false, now);
      break;
  }
}

void MeetingDetector::emit_meeting_prompt(const std::string& meeting_id, bool needs_permission,
                                          std::uint64_t now) {
  auto prompt = state_->with([&](lib::MeetingFields& fields) -> std::optional<MeetingPrompt> {
    if (!fields.call || fields.call->meeting_id != meeting_id) return std::nullopt;
    const bool first_run = take_first_run_notice(fields);
    CurrentCall& call = *fields.call;
    call.prompt = MeetingPrompt{call.meeting_id, call.app_id, call.app_name,
                                call.browser,    first_run,   needs_permission};
    call.prompt_expires_at = now + kPromptLifetimeMs;
    return call.prompt;
  });
  if (!prompt) return;
  host_->emit("meeting://prompt", prompt_json(*prompt));
  host_->show_dock_tile();
}

tev::runtime::Task<void> MeetingDetector::on_meeting_ended(CallApp app, std::uint64_t now) {
  auto call = state_->with([&](lib::MeetingFields& fields) -> std::optional<CurrentCall> {
    if (fields.deferred && fields.deferred->app_id == app.id) fields.deferred.reset();
    if (!fields.call || fields.call->app_id != app.id) return std::nullopt;
    std::optional<CurrentCall> taken = std::move(fields.call);
    fields.call.reset();
    return taken;
  });
  if (!call) co_return;
  bool stopped = false;
  if (decide_stop(host_->active_recording(), call->session_id)) {
    MeetingHost* host = host_.get();
    const std::string session_id = *call->session_id;
    tev::Result<void, recorder::RecorderError> result =
        tev::fail(recorder::RecorderError::EngineFailed);
    try {
      auto stop = [host, session_id] { return host->stop_recording(session_id); };
      result = co_await runtime_.spawn_blocking(std::move(stop));
    } catch (const std::exception&) {
    }
    if (result) {
      state_->with([&](lib::MeetingFields& fields) { fields.settle_until = now + kSettleMs; });
      log()->info("meeting detection: the {} call ended; stopped the recording", app.name);
      stopped = true;
    } else {
      log()->warn("meeting detection: could not stop the recording ({})",
                  recorder::error_message(result.error()));
    }
  }
  if (call->prompt) host_->hide_dock_after(0s);
  host_->emit("meeting://ended", ended_json(call->meeting_id, app, stopped));
}

void MeetingDetector::clear_prompt(const std::string& meeting_id, bool hide_dock) {
  state_->with([&](lib::MeetingFields& fields) {
    if (fields.call && fields.call->meeting_id == meeting_id) fields.call->prompt.reset();
  });
  if (hide_dock) host_->hide_dock_after(0s);
  emit_meeting_status();
}

nlohmann::ordered_json MeetingDetector::settings_get() {
  return settings_value(state_->with([](lib::MeetingFields& fields) { return fields.settings; }));
}

tev::runtime::Task<MeetingAnswer> MeetingDetector::settings_set(nlohmann::json raw) {
  auto patch = parse_settings_patch(raw);
  if (!patch) {
    co_return tl::unexpected(nlohmann::ordered_json(
        "invalid args `patch` for command `meeting_settings_set`: " + patch.error()));
  }
  const bool asks_auto = patch->asks_for_auto();
  auto applied =
      state_->with([&](lib::MeetingFields& fields) -> tev::Result<MeetingSettings, std::string> {
        auto next = apply_patch(fields.settings, *patch);
        if (!next) return tev::fail(next.error());
        const bool changed = !(*next == fields.settings);
        fields.settings = *next;
        if (changed) save_meeting_settings(fields);
        return *next;
      });
  if (!applied) co_return tl::unexpected(nlohmann::ordered_json(applied.error()));
  emit_meeting_settings(*applied);
  emit_meeting_status();
  state_->wake().notify_one();
  if (asks_auto) {
    runtime_.spawn([](tev::runtime::Runtime& runtime,
                      std::shared_ptr<MeetingHost> host) -> tev::runtime::Task<void> {
      try {
        auto ask = [host] {
          if (host->notify_authorization() == 0) host->notify_request_authorization();
        };
        co_await runtime.spawn_blocking(std::move(ask));
      } catch (const std::exception&) {
      }
    }(runtime_, host_));
  }
  co_return settings_value(*applied);
}

nlohmann::ordered_json MeetingDetector::status() {
  // A page that polls may wake the detector no faster than it looks by itself while it follows
  // a call, so polling cannot multiply the snapshots.
  const std::int64_t now_ns = clock_->monotonic().count();
  std::int64_t last = last_status_wake_ns_.load();
  const std::int64_t floor_ns = std::chrono::nanoseconds(kStatusWakeFloor).count();
  if (now_ns - last >= floor_ns && last_status_wake_ns_.compare_exchange_strong(last, now_ns)) {
    state_->wake().notify_one();
  }
  const auto active = host_->active_recording();
  const std::int32_t mic = host_->mic_permission();
  const MeetingStatus status = state_->with(
      [&](lib::MeetingFields& fields) { return build_meeting_status(fields, active, mic); });
  return nlohmann::ordered_json::parse(status_json(status));
}

void MeetingDetector::set_self_audio(bool active) {
  const auto until = clock_->monotonic() + std::chrono::nanoseconds(kSelfAudioWindow);
  state_->with([&](lib::MeetingFields& fields) {
    if (active) {
      fields.self_audio_until = until;
    } else {
      fields.self_audio_until.reset();
    }
  });
  state_->wake().notify_one();
}

tev::runtime::Task<MeetingAnswer> MeetingDetector::respond(std::string meeting_id,
                                                           std::string action) {
  auto app = state_->with([&](lib::MeetingFields& fields) -> std::optional<CallApp> {
    if (!fields.call || fields.call->meeting_id != meeting_id || !fields.call->prompt) {
      return std::nullopt;
    }
    return CallApp{fields.call->app_id, fields.call->app_name, fields.call->browser};
  });
  if (!app) {
    host_->hide_dock_after(0s);
    co_return nlohmann::ordered_json(nullptr);
  }
  if (action == "dismiss") {
    clear_prompt(meeting_id, true);
    co_return nlohmann::ordered_json(nullptr);
  }
  if (action == "start") {
    MeetingHost* host = host_.get();
    auto start = [host] { return host->start_session(true); };
    tev::Result<std::string, recorder::RecorderError> started =
        co_await runtime_.spawn_blocking(std::move(start));
    if (started) {
      const std::string session_id = *started;
      state_->with([&](lib::MeetingFields& fields) {
        if (fields.call && fields.call->meeting_id == meeting_id) {
          fields.call->prompt.reset();
          fields.call->session_id = session_id;
        }
      });
      host_->emit("meeting://started", started_json({meeting_id, *app, session_id, false, false}));
      // The dock's page shows its "Taking notes" tile for any recording meeting detection
      // started; the recording start has sized the dock for the pill, which cuts the tile off,
      // so the tile size follows, as after an automatic start.
      host_->show_dock_tile();
      emit_meeting_status();
      co_return nlohmann::ordered_json(nullptr);
    }
    if (started.error() == recorder::RecorderError::AlreadyRecording) {
      clear_prompt(meeting_id, false);
      co_return nlohmann::ordered_json(nullptr);
    }
    co_return tl::unexpected(nlohmann::ordered_json::parse(recorder::error_json(started.error())));
  }
  if (action == "never") {
    SettingsPatch patch;
    patch.appOverrides.emplace();
    patch.appOverrides->emplace_back(app->id, DetectionMode::Off);
    auto applied =
        state_->with([&](lib::MeetingFields& fields) -> tev::Result<MeetingSettings, std::string> {
          auto next = apply_patch(fields.settings, patch);
          if (!next) return tev::fail(next.error());
          fields.settings = *next;
          save_meeting_settings(fields);
          return *next;
        });
    if (!applied) {
      // The person asked for something that did not happen: they hear why, and the question
      // stays so that they can answer it otherwise.
      nlohmann::ordered_json error = nlohmann::ordered_json::object();
      error["code"] = "too_many_overrides";
      error["message"] = applied.error();
      co_return tl::unexpected(std::move(error));
    }
    emit_meeting_settings(*applied);
    clear_prompt(meeting_id, true);
    state_->wake().notify_one();
    co_return nlohmann::ordered_json(nullptr);
  }
  co_return tl::unexpected(
      nlohmann::ordered_json::parse(recorder::error_json(recorder::RecorderError::NotFound)));
}

}  // namespace tev_desktop_lib::meeting_detector
