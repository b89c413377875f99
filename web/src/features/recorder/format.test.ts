import { describe, expect, it } from "vitest";
import {
  autoStopReasonText,
  barHeights,
  countdownText,
  formatElapsed,
  formatFileSize,
  meterLevel,
  recordingCardText,
  recoveredNoticeText,
} from "./format";

describe("recorder formatting", () => {
  it.each([
    [Number.NaN, 0],
    [Number.NEGATIVE_INFINITY, 0],
    [-160, 0],
    [-60, 0],
    [-30, 0.5],
    [-15, 0.75],
    [0, 1],
    [3, 1],
  ])("level of %s dB is %s", (db, level) => {
    expect(meterLevel(db)).toBeCloseTo(level);
  });

  it.each([
    [0, "00:00"],
    [-5, "00:00"],
    [Number.NaN, "00:00"],
    [59.99, "00:59"],
    [125.9, "02:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36061, "10:01:01"],
  ])("elapsed %s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });

  it.each([
    [42.1, "Stops in 43s"],
    [60, "Stops in 60s"],
    [0.2, "Stops in 1s"],
    [-3, "Stops in 0s"],
    [Number.POSITIVE_INFINITY, "Stops in 0s"],
  ])("countdown of %s", (left, text) => {
    expect(countdownText(left)).toBe(text);
  });

  it("names the reason of an automatic stop", () => {
    expect(autoStopReasonText("silence")).toBe("Tev hasn't heard anything for a while.");
    expect(autoStopReasonText("max_length")).toBe("This recording has run for two hours.");
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [25 * 1048576 - 1, "25.0 MB"],
    [5.26 * 1048576, "5.3 MB"],
  ])("file of %s bytes reads %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    { level: 0, full: 14, min: 0.2, recording: true, bars: [3, 3, 3] },
    { level: 0.5, full: 14, min: 0.2, recording: true, bars: [5, 10, 7] },
    { level: 1, full: 14, min: 0.2, recording: true, bars: [11, 14, 14] },
    { level: 1, full: 14, min: 0.2, recording: false, bars: [3, 3, 3] },
    { level: 0.5, full: 16, min: 0.25, recording: true, bars: [6, 11, 8] },
    { level: 0, full: 16, min: 0.25, recording: false, bars: [4, 4, 4] },
  ])("meter bars at level $level over $full px", ({ level, full, min, recording, bars }) => {
    expect(barHeights(level, full, min, recording)).toEqual(bars);
  });

  it.each([
    [{ status: "interrupted", title: null, durationSeconds: 125.9 }, "Untitled · 02:05. Tev closed before it finished."],
    [{ status: "failed", title: "Standup", durationSeconds: 61, lastError: "  Nothing was recorded. " }, "Standup · 01:01. It did not upload: Nothing was recorded."],
    [{ status: "failed", title: "", durationSeconds: 5, lastError: "   " }, "Untitled · 00:05. It did not upload."],
  ])("recovered session %o reads %s", (session, text) => {
    expect(recoveredNoticeText(session)).toBe(text);
  });

  it.each([
    { name: "a recording without a title", r: { state: "recording", title: null }, want: { title: "New Note", state: "Recording" } },
    { name: "a blank title", r: { state: "recording", title: "   " }, want: { title: "New Note", state: "Recording" } },
    { name: "a titled, paused recording", r: { state: "paused", title: " Design sync " }, want: { title: "Design sync", state: "Paused" } },
    { name: "a call's recording", r: { state: "recording", title: "Standup", appName: "Huddle" }, want: { title: "Standup", state: "Huddle" } },
    { name: "a call's recording, paused", r: { state: "paused", title: null, appName: "Huddle" }, want: { title: "New Note", state: "Paused" } },
  ])("recording card of $name", ({ r, want }) => {
    expect(recordingCardText(r)).toEqual(want);
  });
});
