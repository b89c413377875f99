// C entry point of the event queue.
#include <mutex>

#include "audio/core/event_queue.h"
#include "tev_audio.h"

extern "C" int32_t tev_audio_next_event(char* buffer, int32_t capacity) {
  try {
    TevAudio::EventQueue& queue = TevAudio::EventQueue::shared();
    std::lock_guard guard(queue.lockRef());
    return queue.popInto(buffer, capacity);
  } catch (...) {
    // Nothing here throws but allocation of the shared queue; no exception crosses into C.
    return 0;
  }
}
