// What the main window tells the person about an event of the audio engine.

export interface EngineNotice {
  kind: "warning" | "info" | "error";
  title: string;
  text: string;
}

const NOTICES: Record<string, EngineNotice | null> = {
  speaker_mode: {
    kind: "warning",
    title: "Speaker mode detected",
    text: "Your microphone also hears the call, so the recording may echo. Headphones give the cleanest transcript.",
  },
  system_audio_silent: {
    kind: "info",
    title: "Not hearing the call?",
    text: "Check that the call is playing and not muted.",
  },
  system_audio_unavailable: {
    kind: "warning",
    title: "Recording your microphone only",
    text: "Tev couldn't record the other people on the call.",
  },
  system_stream_unavailable: {
    kind: "warning",
    title: "One app isn't being recorded",
    text: "Tev couldn't record the sound of one app. Your microphone and the other apps are still being recorded.",
  },
  mic_quiet: {
    kind: "warning",
    title: "Your microphone is very quiet",
    text: "Tev boosts it, but for a clearer transcript raise the input volume in Settings → Sound, or sit closer to your computer.",
  },
  auto_stopped_silence: {
    kind: "info",
    title: "Recording stopped",
    text: "Tev hadn't heard anything for a while, so it stopped and saved your recording.",
  },
  auto_stopped_max_length: {
    kind: "info",
    title: "Recording stopped",
    text: "It had run for two hours with no answer, so Tev stopped and saved it.",
  },
  input_device_changed: { kind: "info", title: "Microphone changed", text: "Tev kept recording with the new one." },
  output_device_changed: null,
};

// A capture that stopped records again (after the sound server came back, say): the track says
// which.
const RESUMED: Record<string, EngineNotice> = {
  mic: { kind: "info", title: "Recording again", text: "Tev is recording your microphone again." },
  system: { kind: "info", title: "Recording again", text: "Tev is recording the other people on the call again." },
};

/** The notice for an engine event, or null when it shows none. */
export function engineNotice(payload: unknown): EngineNotice | null {
  const p = payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const code = typeof p.code === "string" ? p.code : "";
  if (code === "capture_resumed") {
    const track = typeof p.track === "string" ? p.track : "";
    return Object.prototype.hasOwnProperty.call(RESUMED, track) ? RESUMED[track] : null;
  }
  if (Object.prototype.hasOwnProperty.call(NOTICES, code)) return NOTICES[code];
  if (p.type === "error") {
    const message = typeof p.message === "string" && p.message !== "" ? p.message : "Something went wrong while recording.";
    return { kind: "error", title: "Recording problem", text: message };
  }
  return null;
}
