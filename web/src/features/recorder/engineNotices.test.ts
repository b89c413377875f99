import { describe, expect, it } from "vitest";
import { engineNotice } from "./engineNotices";

describe("engine event notices", () => {
  it.each([
    [{ code: "speaker_mode", type: "warning" }, "warning", "Speaker mode detected", /Headphones give the cleanest transcript\.$/],
    [{ code: "system_audio_silent", type: "hint" }, "info", "Not hearing the call?", /^Check that the call is playing and not muted\.$/],
    [{ code: "system_audio_unavailable", type: "warning" }, "warning", "Recording your microphone only", /^Tev couldn't record/],
    [{ code: "system_stream_unavailable", type: "warning" }, "warning", "One app isn't being recorded", /^Tev couldn't record the sound of one app\./],
    [{ code: "mic_quiet", type: "hint" }, "warning", "Your microphone is very quiet", /raise the input volume in Settings → Sound, or sit closer to your computer\.$/],
    [{ code: "auto_stopped_silence", type: "hint" }, "info", "Recording stopped", /^Tev hadn't heard anything/],
    [{ code: "auto_stopped_max_length", type: "hint" }, "info", "Recording stopped", /^It had run for two hours/],
    [{ code: "input_device_changed", type: "warning" }, "info", "Microphone changed", /^Tev kept recording with the new one\.$/],
    [{ code: "capture_resumed", type: "warning", track: "mic" }, "info", "Recording again", /^Tev is recording your microphone again\.$/],
    [{ code: "capture_resumed", type: "warning", track: "system" }, "info", "Recording again", /^Tev is recording the other people on the call again\.$/],
    [{ code: "mic_quiet", type: "error", message: "x" }, "warning", "Your microphone is very quiet", /boosts/],
    [{ code: "encoder_failed", type: "error", message: "The disk is full." }, "error", "Recording problem", /^The disk is full\.$/],
    [{ code: "encoder_failed", type: "error" }, "error", "Recording problem", /^Something went wrong while recording\.$/],
    [{ type: "error", message: "" }, "error", "Recording problem", /^Something went wrong while recording\.$/],
  ])("%o → %s %s", (payload, kind, title, text) => {
    const notice = engineNotice(payload);
    expect(notice?.kind).toBe(kind);
    expect(notice?.title).toBe(title);
    expect(notice?.text).toMatch(text);
  });

  it.each([
    [{ code: "output_device_changed", type: "warning" }],
    [{ code: "output_device_changed", type: "error" }],
    [{ code: "something_new", type: "hint" }],
    [{ code: "capture_resumed", type: "warning" }],
    [null],
    ["speaker_mode"],
  ])("shows nothing for %o", (payload) => {
    expect(engineNotice(payload)).toBeNull();
  });
});
