import { describe, expect, it } from "vitest";
import { meetingSchema } from "../../lib/api/readers";
import { listState, meetingLength, STATE_LABELS } from "../../lib/meetings";
import { groupByDay } from "./grouping";

describe("meeting length", () => {
  it.each([
    [null, null],
    [0, null],
    [0.4, null],
    [-5, null],
    [45, "45 sec"],
    [59.6, "1 min"],
    [60, "1 min"],
    [125, "2 min 5 sec"],
    [3599, "59 min 59 sec"],
    [3600, "1 hr"],
    [5400, "1 hr 30 min"],
    [3629, "1 hr"],
    [3631, "1 hr 1 min"],
    [7170, "2 hr"], // 59.5 minutes round to 60: one more hour
  ])("%s seconds → %s", (seconds, want) => {
    expect(meetingLength(seconds)).toBe(want);
  });
});

const meeting = (fields: Record<string, unknown>) => meetingSchema.parse({ id: "m", ...fields });
const NOW = Date.parse("2026-12-15T12:00:00Z");
const done = { transcribe_status: "completed", summarize_status: "completed" };

describe("state labels", () => {
  it.each([
    { name: "ready", m: done, auto: true, want: null },
    { name: "processing", m: { transcribe_status: "in_progress", processing_started_at: "2026-12-15T11:58:00Z" }, auto: true, want: "Processing" },
    { name: "slow", m: { summarize_status: "queued", transcribe_status: "completed", processing_started_at: "2026-12-15T11:50:00Z" }, auto: true, want: "Taking longer than usual" },
    { name: "stuck", m: { status: "in_progress", processing_started_at: "2026-12-15T11:30:00Z" }, auto: true, want: "Looks stuck" },
    { name: "slow grows with the length", m: { status: "in_progress", processing_started_at: "2026-12-15T11:50:00Z", meeting_length: 3600 }, auto: true, want: "Processing" },
    { name: "failed", m: { transcribe_status: "completed", summarize_status: "failed" }, auto: true, want: "Failed" },
    { name: "stopped", m: { transcribe_status: "cancelled" }, auto: true, want: "Stopped" },
    { name: "transcript ready", m: { transcribe_status: "completed", summarize_status: "pending" }, auto: false, want: "Transcript ready" },
    { name: "summary on its way", m: { transcribe_status: "completed", summarize_status: "pending", processing_started_at: "2026-12-15T11:59:00Z" }, auto: true, want: "Processing" },
    { name: "no speech", m: { ...done, transcript_outcome: "no_speech" }, auto: true, want: "No speech" },
    { name: "discarded", m: { ...done, discarded: true }, auto: true, want: "Discarded" },
    { name: "kept", m: { ...done, discarded: true, user_kept: true }, auto: true, want: null },
  ])("$name", ({ m, auto, want }) => {
    expect(STATE_LABELS[listState(meeting(m), NOW, auto)]).toBe(want);
  });
});

describe("day groups", () => {
  it("groups by local day in the service's order, undated last", () => {
    const at = (d: number, h: number) => new Date(2026, 11, d, h).toISOString();
    const list = [
      meeting({ id: "a", created_at: at(15, 16) }),
      meeting({ id: "b", created_at: "garbage" }),
      meeting({ id: "c", created_at: at(15, 9) }),
      meeting({ id: "d", created_at: at(14, 23) }),
      meeting({ id: "e", created_at: null }),
      meeting({ id: "f", created_at: at(12, 1) }),
    ];
    expect(groupByDay(list).map((g) => [g.day, g.meetings.map((m) => m.id).join("")])).toEqual([
      ["2026-12-15", "ac"],
      ["2026-12-14", "d"],
      ["2026-12-12", "f"],
      [null, "be"],
    ]);
  });
});
