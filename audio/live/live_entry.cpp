// The C entry points of live transcription.
#include "audio/live/live_transcription.h"
#include "tev_audio.h"

extern "C" {

int32_t tev_live_permission(void) {
  return TevAudio::LiveTranscription::shared().permissionStatus();
}

int32_t tev_live_request_permission(void) {
  // There is nothing to ask the person on this system.
  return TevAudio::LiveTranscription::shared().permissionStatus();
}

int32_t tev_live_set_enabled(int32_t enabled, const char* locale) {
  return TevAudio::LiveTranscription::shared().setEnabledText(enabled, locale);
}

int32_t tev_live_state(void) {
  return static_cast<int32_t>(TevAudio::LiveTranscription::shared().state());
}

}  // extern "C"
