#pragma once

// The sound system as the audio engine needs it: the default input and output devices, a few of
// their properties, notifications when they change, and two kinds of capture stream (the
// microphone, and the sound the output device plays) delivering interleaved Float32 frames
// stamped with host times.
//
// Host time everywhere in this port is CLOCK_MONOTONIC in nanoseconds.
//
// Threads: every method of AudioSystem and CaptureStream may be called from any thread except
// the capture and listener threads named below; methods may block for a round trip to the sound
// server (a few milliseconds). Listener callbacks run on the system's one listener thread, one at
// a time; they may call back into the AudioSystem. Capture callbacks run on the system's
// real-time capture thread and follow the real-time rules: no allocation, logging, locks other
// than the receiver's own short ones, and no calls into this port.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace tev::audio {

// A device is named by the sound server's stable name for it.
using DeviceId = std::string;

enum class AudioErrorCode {
  NoDevice,     // the device does not exist (any more)
  Unsupported,  // the device has no usable format
  Server,       // the sound server refused or the connection is gone
  Internal,
};

struct AudioError {
  AudioErrorCode code = AudioErrorCode::Internal;
  std::string detail;  // for the log and the error's text
};

struct StreamFormat {
  double sampleRate = 0;
  uint32_t channels = 0;
};

enum class MicPermission : int32_t { NotDetermined = 0, Denied = 1, Authorized = 2 };

enum class DeviceEventKind {
  DefaultInputChanged,
  DefaultOutputChanged,
  DataSourceChanged,       // the output device's active port (speaker, headphones, ...) changed
  OutputRateChanged,       // the output device's nominal sample rate changed
  PlaybackStreamsChanged,  // a program's playback stream started, ended or moved to another
                           // output, or a recording changed which outputs are heard
  SoundServerLost,  // the connection to the sound server broke and every capture stream with it;
                    // the system connects again by itself
  SoundServerBack,  // connected again after a loss: captures can be opened again
};

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::DefaultInputChanged;
  DeviceId device;        // the device concerned (empty for default changes)
  double sampleRate = 0;  // the new rate for OutputRateChanged
};

// One stream that a program plays, on whichever output device it plays on.
struct PlaybackStream {
  uint64_t id = 0;   // the server's name for it; a new stream gets a new one
  DeviceId output;   // the device it plays on now
  int32_t pid = -1;  // the process that plays it; -1 when the server does not know
  bool operator==(const PlaybackStream&) const = default;
};

using ListenerId = uint64_t;
using DeviceListener = std::function<void(const DeviceEvent&)>;

// One block of captured audio: `frames` frames of `channels` interleaved Float32 samples, the
// first of which was captured at host time `hostNanos`. Host times are counted from samples, so
// consecutive blocks continue each other exactly: audio that went missing on its way is silence
// in its place, placed with hindsight (see CaptureSink::placeSilence). They leave a gap only where
// the stream stood still for a suspend. While the stamps
// are slewed towards a source clock that runs slow or fast, a block starts after the previous one
// ended, or before, by at most 0.5 % of that block: the receiver stretches or squeezes the audio
// as much.
struct CaptureBlock {
  const float* samples = nullptr;
  int64_t frames = 0;
  uint32_t channels = 0;
  uint64_t hostNanos = 0;
};

// Where a sink put silence it was asked to place.
enum class SilencePlaced {
  notHeld,  // the sink holds nothing back: the stream hands the silence over as a block
  inPlace,  // before the block asked for
  late,     // that block was already taken: as early as the sink could
};

// Receives the blocks of one stream on the real-time capture thread.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void onCapture(const CaptureBlock& block) noexcept = 0;
  // `frames` frames of silence go before the block handed over with `hostNanos` (or the next
  // one when none was), and that block and every later one move later by as much; the next
  // block handed over already counts them. A sink that holds its blocks back a while (a track
  // writer does) can so place audio that went missing where it went missing, found out later.
  // Negative frames move the stream's start earlier (only before its first block is taken).
  virtual SilencePlaced placeSilence(uint64_t hostNanos, int64_t frames) noexcept {
    static_cast<void>(hostNanos);
    static_cast<void>(frames);
    return SilencePlaced::notHeld;
  }
  // How long the sink holds blocks back before they are final (in audio after them or in time,
  // whichever runs out first): silence for audio found missing is told to it that late at most,
  // so that what later deliveries show is taken into account. 0: it takes them at once.
  [[nodiscard]] virtual uint64_t holdNanos() const noexcept { return 0; }
};

// Counters of odd events on a stream, for the consumer to read and log.
// Frames delivered, holes and lost frames together are the stream's length on its line of time.
struct CaptureStats {
  int64_t framesDelivered = 0;  // audio the server handed over
  int64_t holeFrames = 0;       // missing data the server marked, delivered as counted silence
  int64_t reanchors = 0;        // the line of time restarted: a suspend, a gap too long for silence
  // Audio that went missing unmarked, placed as silence; of it, what went after audio that
  // followed it, the receiver having taken that audio already.
  int64_t lostFrames = 0;
  int64_t lateFrames = 0;
  // How far the stamps are slewed from the count now: forward for a source clock that runs slow,
  // back (negative) for one that runs fast.
  int64_t slewNanos = 0;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;  // stops the stream when it still runs

  // The format the stream delivers: known from opening, before start.
  [[nodiscard]] virtual StreamFormat format() const = 0;
  [[nodiscard]] virtual DeviceId device() const = 0;

  // Starts delivering to `sink`, which must outlive stop(). `onConfigurationChange` is called on
  // the listener thread when the stream can no longer deliver what it did: its device went away,
  // the stream was moved or failed. Blocks until the server has accepted the stream.
  [[nodiscard]] virtual tev::Result<void, AudioError> start(
      CaptureSink& sink, std::function<void()> onConfigurationChange) = 0;

  // After stop returns, neither the sink nor the configuration callback is called again.
  virtual void stop() = 0;

  [[nodiscard]] virtual CaptureStats stats() const = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // The default input device; absent when there is none. A monitor of an output device is not a
  // microphone and counts as none.
  [[nodiscard]] virtual std::optional<DeviceId> defaultInputDevice() = 0;
  [[nodiscard]] virtual std::optional<DeviceId> defaultOutputDevice() = 0;
  [[nodiscard]] virtual std::optional<std::string> deviceName(const DeviceId& device) = 0;
  // An output device's nominal rate; absent when unknown or not above 0.
  [[nodiscard]] virtual std::optional<double> nominalSampleRate(const DeviceId& output) = 0;
  // Whether the output device has selectable data sources (ports), so that a data-source
  // listener means something.
  [[nodiscard]] virtual bool hasDataSource(const DeviceId& output) = 0;
  // The machine's built-in speaker: a built-in device whose active output is a speaker (or that
  // has no ports to choose from).
  [[nodiscard]] virtual bool isBuiltInSpeaker(const DeviceId& output) = 0;

  [[nodiscard]] virtual MicPermission micPermission() = 0;
  // May block until the person answers; Linux answers at once.
  [[nodiscard]] virtual MicPermission requestMicPermission() = 0;

  // Registers a listener for one kind of change; with `device`, only events about that device
  // reach it. Absent when the registration is not possible (a data-source listener on a device
  // without data sources). After removeListener returns the callback does not run again (called
  // from within that callback, it returns at once).
  [[nodiscard]] virtual std::optional<ListenerId> addListener(DeviceEventKind kind,
                                                              std::optional<DeviceId> device,
                                                              DeviceListener callback) = 0;
  virtual void removeListener(ListenerId id) = 0;

  // Opens (without starting) a stream on an input device at the device's own rate and channels.
  [[nodiscard]] virtual tev::Result<std::unique_ptr<CaptureStream>, AudioError> openInput(
      const DeviceId& input) = 0;
  // Opens (without starting) a stream on what an output device plays, in stereo at the device's
  // rate.
  [[nodiscard]] virtual tev::Result<std::unique_ptr<CaptureStream>, AudioError> openMonitor(
      const DeviceId& output) = 0;

  // Every program's playback streams now that the person hears as they are, on every output
  // device; absent when the server cannot be asked (it did not answer, or the connection is
  // gone), which says nothing of whether they still play. Left out are the streams on an output
  // whose sound is played on elsewhere (a loopback, an effects program: what it plays on is listed
  // instead) and on an output whose sound feeds an input (a virtual microphone: that is the
  // person's own voice). PlaybackStreamsChanged listeners hear when this changes.
  [[nodiscard]] virtual std::optional<std::vector<PlaybackStream>> playbackStreams() = 0;
  // Opens (without starting) a stream on what one playback stream plays, before the output's
  // volume and without the other streams of its device, in stereo at `sampleRate` (the server
  // converts). When the playback stream ends or moves to another device, the capture stream
  // reports a configuration change. NoDevice when the playback stream is gone.
  [[nodiscard]] virtual tev::Result<std::unique_ptr<CaptureStream>, AudioError> openPlayback(
      const PlaybackStream& stream, double sampleRate) = 0;
};

// CLOCK_MONOTONIC now, in nanoseconds.
[[nodiscard]] uint64_t hostNowNanos() noexcept;

// The PulseAudio backend (also served by PipeWire). Fails when no server answers.
[[nodiscard]] tev::Result<std::unique_ptr<AudioSystem>, AudioError> createPulseAudioSystem(
    const std::string& applicationName);

// The sound system a process records from. TEV_AUDIO_BACKEND=fake swaps the microphone and the
// output for the fake's synthetic sources, which only tests and development want: a release build
// ignores the variable, so no setting outside the binary can make it record silence or a tone
// in place of a person's meeting.
enum class AudioBackend { Sound, Fake };

// The backend this build takes from its environment (audio_backend.cpp). Any thread.
[[nodiscard]] AudioBackend audioBackendFromEnvironment() noexcept;

// The backend audioBackendFromEnvironment() chooses: the fake one configured from TEV_FAKE_*
// variables (fake_audio_system.h), or PulseAudio.
[[nodiscard]] tev::Result<std::unique_ptr<AudioSystem>, AudioError>
createAudioSystemFromEnvironment(const std::string& applicationName);

// Whether createAudioSystemFromEnvironment answers at once (the fake backend), rather than after
// asking a sound server that may take seconds to answer or not answer at all.
[[nodiscard]] bool environmentAudioSystemIsImmediate();

[[nodiscard]] std::string describe(const AudioError& error);

}  // namespace tev::audio
