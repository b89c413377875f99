/* The audio module's C interface: every entry point of libtev_audio.
 *
 * Only plain C values cross this boundary: 32-bit signed integers, doubles, NUL-terminated
 * UTF-8 strings (borrowed for the duration of the call) and caller-owned byte buffers.
 * No entry point throws or aborts on ordinary input; failures that happen later on the
 * module's own threads are reported as events through tev_audio_next_event.
 *
 * Buffer convention (tev_audio_next_event, tev_meeting_snapshot): the caller passes a buffer
 * and its capacity in bytes. The answer is 0 when there is nothing; n > 0 when the n bytes of
 * UTF-8 text were copied followed by a zero byte; a negative r when the text did not fit (or
 * the buffer was null, or the capacity was zero or less): the text's byte length is ~r
 * (-r - 1), nothing was consumed, and the caller may retry with at least -r bytes.
 */
#ifndef TEV_AUDIO_H
#define TEV_AUDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Microphone permission: 0 not determined, 1 denied or restricted, 2 authorized.
 * Linux has no per-application microphone permission; the platform answers 2. */
int32_t tev_audio_mic_permission(void);
/* Same values; off the main thread it blocks until the person has answered. */
int32_t tev_audio_request_mic_permission(void);

/* Recording control, serialised on the recorder's state queue. Codes:
 * 0 done (also nothing to do), 1 a session already exists, 2 microphone access denied,
 * 3 microphone access not determined, 4 the session directory, manifest or a track writer
 * cannot be created or used, 5 the directory already holds a recording, 6 the microphone
 * failed to start, 7 bad argument (null, invalid UTF-8 or empty path), 8 no session. */
int32_t tev_audio_start(const char* sessionDir, int32_t withSystemAudio);
int32_t tev_audio_pause(void);
int32_t tev_audio_resume(void);
int32_t tev_audio_stop(void);

/* Engine state: 0 idle, 1 recording, 2 paused. Caller's thread, short locks only. */
int32_t tev_audio_state(void);
/* Recorded seconds of the current or last recording (pauses excluded); 0.0 before any start. */
double tev_audio_elapsed_seconds(void);
/* Levels in dBFS between -160.0 and 0.0 (-160.0: silence or no data); null pointers are
 * skipped. */
void tev_audio_levels(double* mic, double* system);

/* Moves the oldest queued audio event (a JSON object) into buffer; see the buffer
 * convention above. */
int32_t tev_audio_next_event(char* buffer, int32_t capacity);

/* Mixes a finished session into chunks under outDir: the number of chunks written, -2 for a
 * bad argument, or the mixer's negative code. Blocks the caller for the whole mix. */
int32_t tev_audio_mix(const char* sessionDir, const char* outDir, int32_t maxChunkSeconds);

/* 1 when the default output device is the machine's built-in speaker, else 0. */
int32_t tev_audio_output_is_speakers(void);

/* Live transcription. Permission values: 0 not determined, 1 denied or restricted,
 * 2 authorized, 3 no on-device engine for the current locale. */
int32_t tev_live_permission(void);
int32_t tev_live_request_permission(void);
/* 0 done, 7 bad locale, 10 no on-device engine for the locale, 11 permission missing.
 * A null locale means the system's. */
int32_t tev_live_set_enabled(int32_t enabled, const char* locale);
/* 0 off, 1 starting, 2 listening, 3 unavailable. */
int32_t tev_live_state(void);

/* Snapshot of the meeting applications using audio, as JSON, by the buffer convention
 * above; the third argument is not read. */
int32_t tev_meeting_snapshot(char* buffer, int32_t capacity, int32_t unused);

/* User notifications. Authorisation: 0 not decided, 1 denied, 2 authorised, 3 unusable.
 * Post: 0 handed to the system, 1 not authorised, 2 invalid arguments, 3 unusable,
 * 4 refused or not confirmed in time. body may be null. */
int32_t tev_notify_authorization(void);
int32_t tev_notify_request_authorization(void);
int32_t tev_notify_post(const char* identifier, const char* title, const char* body);
/* The handler receives the clicked notification's identifier; null removes it. */
typedef void (*tev_notify_click_handler)(const char* identifier);
void tev_notify_set_click_handler(tev_notify_click_handler handler);

/* The module's exception catcher for C callers: runs body(context) and catches anything it
 * throws, so that no exception unwinds through a C frame. Answers null when nothing was
 * thrown; otherwise a text the caller frees with free(): "<type>: <what>" for a standard
 * exception ("(no reason)" when what() is empty), "unknown C++ exception" for anything else
 * (and null as well when even that text cannot be allocated). */
char* TevAudioCatchObjCException(void (*body)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif /* TEV_AUDIO_H */
