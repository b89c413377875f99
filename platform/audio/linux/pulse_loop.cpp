#include "platform/audio/linux/pulse_loop.h"

#include <pulse/pulseaudio.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace tev::audio {
namespace {

// A main-loop timer `after` from now. Main-loop timers run on the wall clock.
timeval wallClockIn(std::chrono::steady_clock::duration after) {
  timeval when{};
  pa_gettimeofday(&when);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(after).count();
  pa_timeval_add(&when, static_cast<pa_usec_t>(std::max<int64_t>(micros, 0)));
  return when;
}

}  // namespace

tev::Result<std::unique_ptr<PulseLoop>, AudioError> PulseLoop::create(const std::string& name,
                                                                      Reconnect reconnect,
                                                                      OnConnected onConnected,
                                                                      OnLost onLost) {
  std::unique_ptr<PulseLoop> loop(new PulseLoop());
  loop->name_ = name;
  loop->onConnected_ = std::move(onConnected);
  loop->onLost_ = std::move(onLost);
  loop->mainloop_ = pa_threaded_mainloop_new();
  if (!loop->mainloop_) return tev::fail(AudioError{AudioErrorCode::Internal, "no main loop"});
  pa_threaded_mainloop_set_name(loop->mainloop_, "tev-pulse");
  loop->api_ = pa_threaded_mainloop_get_api(loop->mainloop_);
  if (pa_threaded_mainloop_start(loop->mainloop_) < 0) {
    return tev::fail(AudioError{AudioErrorCode::Internal, "cannot start the main loop"});
  }
  Lock lock(*loop);
  loop->connect();
  const auto settled = [&loop] {
    return !loop->context_ || pa_context_get_state(loop->context_) == PA_CONTEXT_READY;
  };
  if (!loop->waitFor(settled, Clock::now() + kWaitLimit)) {
    lock.unlock();
    spdlog::warn("sound server: no answer to a connection within {} ms", kWaitLimit.count());
    return tev::fail(AudioError{AudioErrorCode::Server, "no answer from the sound server"});
  }
  if (!loop->context_) {
    const std::string detail = loop->lastError_;
    lock.unlock();
    return tev::fail(AudioError{AudioErrorCode::Server, detail});
  }
  // Only a connection that once worked is worth getting back.
  loop->reconnect_ = reconnect;
  return loop;
}

PulseLoop::~PulseLoop() {
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  // The loop thread has ended: nothing else touches the loop now.
  if (retry_) api_->time_free(retry_);
  retry_ = nullptr;
  onLost_ = nullptr;
  dropContext();
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

PulseLoop::Lock::Lock(PulseLoop& loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_.mainloop_); }

PulseLoop::Lock::~Lock() { unlock(); }

void PulseLoop::Lock::unlock() {
  if (!held_) return;
  held_ = false;
  pa_threaded_mainloop_unlock(loop_.mainloop_);
}

void PulseLoop::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

bool PulseLoop::inLoopThread() const { return pa_threaded_mainloop_in_thread(mainloop_) != 0; }

void PulseLoop::connect() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name_.c_str());
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
  pa_context* context = pa_context_new_with_proplist(api_, name_.c_str(), properties);
  pa_proplist_free(properties);
  if (!context) {
    lastError_ = "cannot make a connection";
    scheduleReconnect();
    return;
  }
  context_ = context;
  pa_context_set_state_callback(context, &PulseLoop::onContextState, this);
  // NOAUTOSPAWN: never start a server behind the person's back (and never in tests).
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
      context_ == context) {
    lastError_ = pa_strerror(pa_context_errno(context));
    dropContext();
    scheduleReconnect();
  }
}

void PulseLoop::onContextState(pa_context* context, void* data) {
  auto* self = static_cast<PulseLoop*>(data);
  if (context != self->context_) return;
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    self->backoff_ = kFirstReconnectDelay;
    if (self->lost_) spdlog::info("sound server: connected again");
    self->lost_ = false;
    self->connected_ = true;
    self->contextReady_ = true;
    if (self->onConnected_) self->onConnected_(context);
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    self->lastError_ = pa_strerror(pa_context_errno(context));
    if (self->connected_ && !self->lost_) {
      spdlog::warn("sound server: connection lost ({}); reconnecting", self->lastError_);
      self->lost_ = true;
    }
    // Its streams fail with it (their owners hear of it) once this callback returns.
    self->dropContext();
    self->scheduleReconnect();
  }
  self->signal();
}

void PulseLoop::dropContext() {
  pa_context* context = std::exchange(context_, nullptr);
  if (!context) return;
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  if (std::exchange(contextReady_, false) && onLost_) onLost_();
}

void PulseLoop::scheduleReconnect() {
  if (reconnect_ != Reconnect::on || retry_) return;
  const timeval when = wallClockIn(backoff_);
  backoff_ = std::min(backoff_ * 2, kLastReconnectDelay);
  retry_ = api_->time_new(
      api_, &when,
      [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
        auto* self = static_cast<PulseLoop*>(data);
        api->time_free(event);
        self->retry_ = nullptr;
        if (!self->context_) self->connect();
      },
      this);
}

void PulseLoop::replaceConnection(const std::string& why) {
  spdlog::warn("sound server: {}; reconnecting", why);
  lost_ = true;
  dropContext();
  scheduleReconnect();
}

bool PulseLoop::waitFor(const std::function<bool()>& done, Clock::time_point deadline) {
  if (done()) return true;
  if (inLoopThread()) return false;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return false;
  struct Alarm {
    PulseLoop* loop;
    bool rang = false;
  } alarm{this};
  const timeval when = wallClockIn(left);
  pa_time_event* timer = api_->time_new(
      api_, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* alarm = static_cast<Alarm*>(data);
        alarm->rang = true;
        alarm->loop->signal();
      },
      &alarm);
  bool finished = true;
  while (!done()) {
    if (alarm.rang || !timer || Clock::now() >= deadline) {
      finished = false;
      break;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
  if (timer) api_->time_free(timer);
  return finished;
}

pa_context* PulseLoop::readyContext(Clock::time_point deadline, const char* what) {
  const auto ready = [this] {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
  };
  if (inLoopThread()) return ready() ? context_ : nullptr;
  if (!context_) {
    // Lost: a caller that needs the server tries now instead of at the next back-off step.
    if (retry_) api_->time_free(retry_);
    retry_ = nullptr;
    connect();
  }
  const auto settled = [&] {
    return !context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || ready();
  };
  if (!waitFor(settled, deadline)) {
    replaceConnection(std::string("no answer to ") + what + " within " +
                      std::to_string(kWaitLimit.count()) + " ms");
    return nullptr;
  }
  return ready() ? context_ : nullptr;
}

bool PulseLoop::run(const std::function<pa_operation*(pa_context*)>& start, const char* what) {
  if (inLoopThread()) return false;
  Lock lock(*this);
  const auto deadline = Clock::now() + kWaitLimit;
  pa_context* context = readyContext(deadline, what);
  if (!context) return false;
  pa_operation* operation = start(context);
  if (!operation) return false;
  const bool answered = waitFor(
      [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
  if (!answered) {
    // Its callback must not run once we are gone.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    replaceConnection(std::string("no answer to ") + what + " within " +
                      std::to_string(kWaitLimit.count()) + " ms");
    return false;
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

}  // namespace tev::audio
