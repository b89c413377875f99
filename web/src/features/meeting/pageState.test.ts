import { describe, expect, it } from "vitest";
import {
  discardReasonText,
  emptyTranscriptText,
  firstView,
  pace,
  pageState,
  processingStatus,
  retryWhen,
  runFailureText,
  statusLabel,
  transcriptionFailureMessage,
  type ProcessingRecord,
} from "./pageState";

const NOW = Date.parse("2026-03-02T12:00:00Z");

function record(fields: Partial<ProcessingRecord> = {}): ProcessingRecord {
  return {
    upload_status: null,
    transcribe_status: null,
    summarize_status: null,
    status: null,
    processing_status: null,
    transcript_outcome: null,
    discarded: false,
    user_kept: false,
    discard_reason: null,
    processing_started_at: null,
    uploaded_at: null,
    recorded_at: null,
    created_at: null,
    meeting_length: null,
    source: null,
    ...fields,
  } as ProcessingRecord;
}

describe("processing status", () => {
  it.each([
    ["any stage failed", { upload_status: "completed", transcribe_status: "completed", summarize_status: "failed" }, "failed"],
    ["general status failed", { status: "failed", transcribe_status: "in_progress" }, "failed"],
    ["both stages completed", { transcribe_status: "completed", summarize_status: "completed", status: "in_progress" }, "completed"],
    ["summary skipped counts as completed", { transcribe_status: "completed", summarize_status: "skipped" }, "completed"],
    ["no stages, general completed", { status: "completed" }, "completed"],
    ["processing_status stands in for status", { processing_status: "completed" }, "completed"],
    ["queued reads as running", { transcribe_status: "queued" }, "in_progress"],
    ["transcript done, summary running", { transcribe_status: "completed", summarize_status: "in_progress" }, "in_progress"],
    ["cancelled", { transcribe_status: "cancelled" }, "cancelled"],
    ["an unknown word is absent", { status: "uploading" }, "pending"],
    ["nothing known", {}, "pending"],
  ] as const)("%s", (_name, fields, expected) => {
    expect(processingStatus(record(fields as Partial<ProcessingRecord>))).toBe(expected);
  });
});

describe("page state", () => {
  const base = { now: NOW, hasSummaries: false, autoSummarize: undefined as boolean | undefined };
  it.each([
    ["discarded, with its reason trimmed", record({ discarded: true, discard_reason: "  mic check " }), base, { kind: "discarded", reason: "mic check" }],
    ["kept by the person is not discarded", record({ discarded: true, user_kept: true, status: "completed" }), base, { kind: "ready" }],
    ["no speech", record({ transcript_outcome: "no_speech", status: "completed" }), base, { kind: "no_speech" }],
    [
      "summary failed can be retried",
      record({ transcribe_status: "completed", summarize_status: "failed" }),
      base,
      { kind: "failed", stage: "summary", canRetrySummary: true, message: null },
    ],
    [
      "transcription failed carries its message",
      record({ transcribe_status: "failed", source: "upload" }),
      base,
      {
        kind: "failed",
        stage: "transcription",
        canRetrySummary: false,
        message: "This recording couldn't be transcribed. Its audio has been deleted and can't be recovered. Upload the file again.",
      },
    ],
    [
      "cancelled with a failed stage is stopped",
      record({ transcribe_status: "completed", summarize_status: "cancelled" }),
      base,
      { kind: "stopped", stage: "summary", canRetrySummary: true, message: null },
    ],
    [
      "automatic summaries off and no summary yet",
      record({ transcribe_status: "completed", summarize_status: "pending" }),
      { ...base, autoSummarize: false },
      { kind: "awaiting_notes" },
    ],
    [
      "automatic summaries unknown count as on",
      record({ transcribe_status: "completed", summarize_status: "pending", processing_started_at: "2026-03-02T11:59:00Z" }),
      base,
      { kind: "processing", stage: "summarizing", pace: "normal" },
    ],
    [
      "transcribing",
      record({ transcribe_status: "in_progress", processing_started_at: "2026-03-02T11:59:00Z" }),
      base,
      { kind: "processing", stage: "transcribing", pace: "normal" },
    ],
    ["pending with summaries is ready", record({ status: "pending" }), { ...base, hasSummaries: true }, { kind: "ready" }],
    ["completed", record({ transcribe_status: "completed", summarize_status: "completed" }), base, { kind: "ready" }],
  ] as const)("%s", (_name, meeting, input, expected) => {
    expect(pageState({ meeting, ...input })).toEqual(expected);
  });

  it("labels and empty texts follow the state", () => {
    const processing = pageState({ meeting: record({ transcribe_status: "in_progress" }), ...base });
    expect(statusLabel(processing)).toBe("Transcribing…");
    expect(emptyTranscriptText(processing)).toBe("Transcribing…");
    expect(statusLabel({ kind: "ready" }, true)).toBe("Notes out of date");
    expect(statusLabel({ kind: "processing", stage: "summarizing", pace: "stuck" })).toBe("Looks stuck");
    expect(firstView({ kind: "processing", stage: "summarizing", pace: "normal" }, false)).toBe("notes");
    expect(firstView({ kind: "ready" }, false)).toBe("source");
    expect(firstView({ kind: "awaiting_notes" }, false)).toBe("notes");
    expect(firstView({ kind: "ready" }, true)).toBe("notes");
    expect(firstView({ kind: "processing", stage: "transcribing", pace: "normal" }, false)).toBe("source");
  });
});

describe("pace", () => {
  const started = (minutesAgo: number) => new Date(NOW - minutesAgo * 60_000).toISOString();
  it.each([
    ["60-minute meeting, 29 minutes in", 3600, 29, "normal"],
    ["60-minute meeting, 30 minutes in", 3600, 30, "slow"],
    ["60-minute meeting, 89 minutes in", 3600, 89, "slow"],
    ["60-minute meeting, 90 minutes in", 3600, 90, "stuck"],
    ["4-minute meeting, 4 minutes in", 240, 4, "normal"],
    ["4-minute meeting, 5 minutes in", 240, 5, "slow"],
    ["4-minute meeting, 20 minutes in", 240, 20, "stuck"],
    ["no length, 20 minutes in", null, 20, "stuck"],
  ] as const)("%s: %s", (_name, length, minutes, expected) => {
    expect(pace(record({ meeting_length: length, processing_started_at: started(minutes) }), NOW)).toBe(expected);
  });

  it("falls back to the upload, then the end of the recording or its creation, then normal", () => {
    expect(pace(record({ uploaded_at: started(6) }), NOW)).toBe("slow");
    // Recorded 30 minutes ago for 25 minutes: it ended 5 minutes ago.
    expect(pace(record({ recorded_at: started(30), meeting_length: 1500, created_at: started(40) }), NOW)).toBe("normal");
    expect(pace(record({ recorded_at: started(60), meeting_length: 60, created_at: started(21) }), NOW)).toBe("stuck");
    expect(pace(record({}), NOW)).toBe("normal");
  });
});

describe("texts", () => {
  it.each([
    ["Silence detected", "Tev heard no one speaking in it."],
    ["empty_audio", "Tev heard no one speaking in it."],
    ["only filler", "It was only filler words."],
    ["Mic check", "It looked like a microphone test."],
    ["too_short", "It was too short to be a conversation."],
    ["duplicate_upload", "It matched a recording you already have."],
    [null, "It didn’t look like a real conversation."],
  ])("discard reason %s", (reason, text) => {
    expect(discardReasonText(reason)).toBe(text);
  });

  it.each([
    [undefined, "later"],
    [0, "later"],
    [89, "in a minute"],
    [90, "in 2 minutes"],
    [3540, "in 59 minutes"],
    [3570, "in an hour"],
    [5400, "in 2 hours"],
  ])("retry after %s seconds reads %s", (seconds, when) => {
    expect(retryWhen(seconds)).toBe(when);
  });

  it("counts failed parts from a list or a number", () => {
    expect(transcriptionFailureMessage(record({ failed_chunks: [3] }))).toBe("1 part couldn't be transcribed. Its audio has been deleted.");
    expect(transcriptionFailureMessage(record({ failed_chunks: 2.7 }))).toBe("2 parts couldn't be transcribed. Their audio has been deleted.");
  });
});

describe("refused runs", () => {
  const fallback = "Could not restore this meeting. Please try again.";
  it.each([
    ["run_in_flight", null],
    ["run_capped", "Tev has tried this too many times. Try again in 2 minutes."],
    ["chunk_missing", "Some of the audio didn't arrive."],
    ["audio_discarded", "The audio for this recording has been deleted, so it can't be transcribed again."],
    ["meeting_locked", fallback],
    [null, fallback],
  ])("%s", (code, text) => {
    expect(runFailureText(code, 120, fallback)).toBe(text);
  });
});
