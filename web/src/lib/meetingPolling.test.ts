import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { meetingSchema } from "./api/readers";
import { queryKeys } from "./query";
import { anyListedMeetingProcessing, meetingListPollInterval } from "./meetingPolling";

const meeting = (fields: Record<string, unknown>) => meetingSchema.parse({ id: "m", ...fields });
const NOW = Date.parse("2026-12-15T12:00:00Z");
const done = meeting({ transcribe_status: "completed", summarize_status: "completed" });
const transcribing = meeting({ transcribe_status: "in_progress", processing_started_at: "2026-12-15T11:58:00Z" });
const stuck = meeting({ status: "in_progress", processing_started_at: "2026-12-15T11:30:00Z" });
const failed = meeting({ transcribe_status: "completed", summarize_status: "failed" });
const discarded = meeting({ transcribe_status: "in_progress", discarded: true });
const awaitingNotes = meeting({ transcribe_status: "completed", summarize_status: "pending" });

describe("meeting list polling", () => {
  it.each([
    { name: "nothing listed", list: undefined, socketUp: false, auto: true, want: false },
    { name: "all ready", list: [done, failed], socketUp: false, auto: true, want: false },
    { name: "one transcribing, socket down", list: [done, transcribing], socketUp: false, auto: true, want: 30_000 },
    { name: "one transcribing, socket up", list: [done, transcribing], socketUp: true, auto: true, want: false },
    { name: "stuck still counts", list: [stuck], socketUp: false, auto: true, want: 30_000 },
    { name: "a discarded one does not", list: [discarded], socketUp: false, auto: true, want: false },
    { name: "notes awaited with automatic notes", list: [awaitingNotes], socketUp: false, auto: true, want: 30_000 },
    { name: "notes awaited without them", list: [awaitingNotes], socketUp: false, auto: false, want: false },
  ])("$name → $want", ({ list, socketUp, auto, want }) => {
    expect(meetingListPollInterval(list, socketUp, NOW, auto)).toBe(want);
  });

  it("the folder list follows every meeting list in the cache", () => {
    const qc = new QueryClient();
    qc.setQueryData(queryKeys.meetings.list({ limit: 1 }), { results: [done] });
    qc.setQueryData(queryKeys.meetings.detail("x"), transcribing); // a detail is not a list
    expect(anyListedMeetingProcessing(qc, NOW, true)).toBe(false);
    qc.setQueryData(queryKeys.meetings.list({ folder_id: "f" }), { results: [done, transcribing] });
    expect(anyListedMeetingProcessing(qc, NOW, true)).toBe(true);
  });
});
