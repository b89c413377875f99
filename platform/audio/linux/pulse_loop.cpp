#include "platform/audio/linux/pulse_loop.h"

#include <pulse/pulseaudio.h>

namespace tev::audio {

tev::Result<std::unique_ptr<PulseLoop>, AudioError> PulseLoop::create(const std::string& name) {
  std::unique_ptr<PulseLoop> loop(new PulseLoop());
  loop->mainloop_ = pa_threaded_mainloop_new();
  if (!loop->mainloop_) return tev::fail(AudioError{AudioErrorCode::Internal, "no main loop"});
  pa_threaded_mainloop_set_name(loop->mainloop_, "tev-pulse");
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop->mainloop_);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.c_str());
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
  loop->context_ = pa_context_new_with_proplist(api, name.c_str(), properties);
  pa_proplist_free(properties);
  if (!loop->context_) return tev::fail(AudioError{AudioErrorCode::Internal, "no context"});
  pa_context_set_state_callback(
      loop->context_, [](pa_context*, void* self) { static_cast<PulseLoop*>(self)->signal(); },
      loop.get());
  // NOAUTOSPAWN: never start a server behind the person's back (and never in tests).
  if (pa_context_connect(loop->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return tev::fail(
        AudioError{AudioErrorCode::Server, pa_strerror(pa_context_errno(loop->context_))});
  }
  if (pa_threaded_mainloop_start(loop->mainloop_) < 0) {
    return tev::fail(AudioError{AudioErrorCode::Internal, "cannot start the main loop"});
  }
  Lock lock(*loop);
  while (true) {
    const pa_context_state_t state = pa_context_get_state(loop->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      const std::string detail = pa_strerror(pa_context_errno(loop->context_));
      lock.unlock();
      return tev::fail(AudioError{AudioErrorCode::Server, detail});
    }
    loop->wait();
  }
  return loop;
}

PulseLoop::~PulseLoop() {
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

PulseLoop::Lock::Lock(PulseLoop& loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_.mainloop_); }

PulseLoop::Lock::~Lock() { unlock(); }

void PulseLoop::Lock::unlock() {
  if (!held_) return;
  held_ = false;
  pa_threaded_mainloop_unlock(loop_.mainloop_);
}

void PulseLoop::wait() { pa_threaded_mainloop_wait(mainloop_); }

void PulseLoop::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

bool PulseLoop::inLoopThread() const { return pa_threaded_mainloop_in_thread(mainloop_) != 0; }

bool PulseLoop::run(const std::function<pa_operation*(pa_context*)>& start) {
  if (inLoopThread()) return false;
  Lock lock(*this);
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
  pa_operation* operation = start(context_);
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      pa_operation_cancel(operation);
      break;
    }
    wait();
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

}  // namespace tev::audio
