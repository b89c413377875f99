// Where a meeting's processing stands, as the meeting page shows it: the processing status, the
// page state, the pace of a running job, and the texts that go with each.
import type { Meeting } from "../../lib/api/readers";

export type Status = "pending" | "queued" | "in_progress" | "completed" | "failed" | "cancelled";
export type ProcessingStatus = "pending" | "in_progress" | "completed" | "failed" | "cancelled";
export type Stage = "transcription" | "summary";
export type Pace = "normal" | "slow" | "stuck";

/** The fields of a meeting record the processing state reads. */
export type ProcessingRecord = Pick<
  Meeting,
  | "upload_status"
  | "transcribe_status"
  | "summarize_status"
  | "status"
  | "processing_status"
  | "transcript_outcome"
  | "discarded"
  | "user_kept"
  | "discard_reason"
  | "processing_started_at"
  | "uploaded_at"
  | "recorded_at"
  | "created_at"
  | "meeting_length"
  | "source"
> & { failed_chunks?: unknown };

const STATUSES = new Set(["pending", "queued", "in_progress", "completed", "failed", "cancelled"]);

/** A status field normalised; "skipped" counts as completed, anything unknown as absent. */
export function normalStatus(value: unknown): Status | null {
  if (value === "skipped") return "completed";
  return typeof value === "string" && STATUSES.has(value) ? (value as Status) : null;
}

function generalStatus(m: ProcessingRecord): Status | null {
  return normalStatus(m.status) ?? normalStatus(m.processing_status);
}

export function processingStatus(m: ProcessingRecord): ProcessingStatus {
  const upload = normalStatus(m.upload_status);
  const transcription = normalStatus(m.transcribe_status);
  const summary = normalStatus(m.summarize_status);
  const general = generalStatus(m);
  const all = [upload, transcription, summary, general];
  if (all.includes("failed")) return "failed";
  if (transcription === "completed" && summary === "completed") return "completed";
  if (transcription === null && summary === null && general === "completed") return "completed";
  if (all.some((s) => s === "in_progress" || s === "queued")) return "in_progress";
  if ([transcription, summary, general].includes("cancelled")) return "cancelled";
  return "pending";
}

export function isDiscarded(m: Pick<Meeting, "discarded" | "user_kept">): boolean {
  return m.discarded === true && m.user_kept !== true;
}

export function outcome(m: ProcessingRecord): "transcribed" | "no_speech" | "failed" | null {
  const o = m.transcript_outcome;
  return o === "transcribed" || o === "no_speech" || o === "failed" ? o : null;
}

export function failedStage(m: ProcessingRecord): Stage | null {
  const transcription = normalStatus(m.transcribe_status);
  if (transcription === "failed" || transcription === "cancelled" || outcome(m) === "failed") return "transcription";
  const summary = normalStatus(m.summarize_status);
  if (summary === "failed" || summary === "cancelled") return "summary";
  return null;
}

/** How many parts failed: the list's length, or the number rounded down. */
function failedChunkCount(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

export function transcriptionFailureMessage(m: ProcessingRecord): string {
  const parts = failedChunkCount(m.failed_chunks);
  if (parts === 1) return "1 part couldn't be transcribed. Its audio has been deleted.";
  if (parts > 1) return `${parts} parts couldn't be transcribed. Their audio has been deleted.`;
  const base = "This recording couldn't be transcribed. Its audio has been deleted and can't be recovered.";
  return m.source === "upload" ? `${base} Upload the file again.` : base;
}

export type PageState =
  | { kind: "discarded"; reason: string | null }
  | { kind: "no_speech" }
  | { kind: "failed" | "stopped"; stage: Stage | null; canRetrySummary: boolean; message: string | null }
  | { kind: "awaiting_notes" }
  | { kind: "processing"; stage: "summarizing" | "transcribing"; pace: Pace }
  | { kind: "ready" };

export interface PageStateInput {
  meeting: ProcessingRecord;
  now: number;
  hasSummaries: boolean;
  /** The person's automatic-summary setting; unknown counts as on. */
  autoSummarize: boolean | undefined;
}

function failure(kind: "failed" | "stopped", m: ProcessingRecord): PageState {
  const stage = failedStage(m);
  return {
    kind,
    stage,
    canRetrySummary: stage === "summary",
    message: stage === "transcription" ? transcriptionFailureMessage(m) : null,
  };
}

export function pageState({ meeting: m, now, hasSummaries, autoSummarize }: PageStateInput): PageState {
  if (isDiscarded(m)) {
    const reason = typeof m.discard_reason === "string" && m.discard_reason.trim() !== "" ? m.discard_reason.trim() : null;
    return { kind: "discarded", reason };
  }
  if (outcome(m) === "no_speech") return { kind: "no_speech" };
  const status = processingStatus(m);
  if (status === "failed") return failure("failed", m);
  if (status === "cancelled" && failedStage(m) !== null) return failure("stopped", m);
  const transcription = normalStatus(m.transcribe_status);
  const summary = normalStatus(m.summarize_status);
  if (autoSummarize === false && transcription === "completed" && !hasSummaries && (summary === "pending" || summary === null)) {
    return { kind: "awaiting_notes" };
  }
  if (status === "in_progress" || (status === "pending" && !hasSummaries)) {
    return { kind: "processing", stage: transcription === "completed" ? "summarizing" : "transcribing", pace: pace(m, now) };
  }
  return { kind: "ready" };
}

export const SLOW_AFTER_MS = 300_000;
export const STUCK_AFTER_MS = 1_200_000;

function time(value: string | null | undefined): number | null {
  if (typeof value !== "string" || value === "") return null;
  const t = Date.parse(value);
  return Number.isFinite(t) ? t : null;
}

/** When the work began: processing start, else upload, else the later of recording end and creation. */
export function processingStart(m: ProcessingRecord): number | null {
  const started = time(m.processing_started_at) ?? time(m.uploaded_at);
  if (started !== null) return started;
  const recorded = time(m.recorded_at);
  const lengthMs = (m.meeting_length ?? 0) * 1000;
  const candidates = [recorded === null ? null : recorded + lengthMs, time(m.created_at)].filter((t): t is number => t !== null);
  return candidates.length === 0 ? null : Math.max(...candidates);
}

export function pace(m: ProcessingRecord, now: number): Pace {
  const start = processingStart(m);
  if (start === null) return "normal";
  const lengthMs = Math.max(0, (m.meeting_length ?? 0) * 1000);
  const elapsed = now - start;
  if (elapsed >= Math.max(STUCK_AFTER_MS, 1.5 * lengthMs)) return "stuck";
  if (elapsed >= Math.max(SLOW_AFTER_MS, 0.5 * lengthMs)) return "slow";
  return "normal";
}

/** Why Tev discarded a recording, from the service's reason. */
export function discardReasonText(reason: string | null): string {
  const r = (reason ?? "").toLowerCase();
  if (r.includes("speech") || r.includes("empty") || r.includes("silen")) return "Tev heard no one speaking in it.";
  if (r.includes("filler")) return "It was only filler words.";
  if (r.includes("mic") || r.includes("test")) return "It looked like a microphone test.";
  if (r.includes("short") || r.includes("brief")) return "It was too short to be a conversation.";
  if (r.includes("duplicate")) return "It matched a recording you already have.";
  return "It didn’t look like a real conversation.";
}

/** "later", "in a minute", "in N minutes", "in an hour" or "in N hours", from `retry_after` seconds. */
export function retryWhen(retryAfter: unknown): string {
  if (typeof retryAfter !== "number" || !Number.isFinite(retryAfter) || retryAfter <= 0) return "later";
  if (retryAfter < 90) return "in a minute";
  const minutes = Math.round(retryAfter / 60);
  if (minutes < 60) return `in ${minutes} minutes`;
  const hours = Math.round(minutes / 60);
  return hours === 1 ? "in an hour" : `in ${hours} hours`;
}

export function runCappedText(retryAfter: unknown): string {
  return `Tev has tried this too many times. Try again ${retryWhen(retryAfter)}.`;
}

/** The status label of the header badge and the details panel. */
export function statusLabel(state: PageState, notesStale = false): string {
  switch (state.kind) {
    case "processing":
      if (state.pace === "stuck") return "Looks stuck";
      if (state.pace === "slow") return "Taking longer than usual…";
      return state.stage === "summarizing" ? "Summarizing…" : "Transcribing…";
    case "failed":
      return state.stage === "transcription" ? "Transcription failed" : state.stage === "summary" ? "Summary failed" : "Failed";
    case "stopped":
      return "Stopped";
    case "no_speech":
      return "No speech detected";
    case "discarded":
      return "Discarded";
    case "awaiting_notes":
      return "Transcript ready";
    case "ready":
      return notesStale ? "Notes out of date" : "Ready";
  }
}

/** The text shown where the notes would be, when there are none. */
export function emptyNotesText(state: PageState): string {
  switch (state.kind) {
    case "no_speech":
      return "There is nothing to summarize: Tev didn’t hear anyone speaking in this recording.";
    case "discarded":
      return "This recording was discarded, so it has no notes.";
    case "failed":
      if (state.stage === "summary") return "The summary couldn’t be written.";
      if (state.stage === "transcription") return "This recording couldn’t be transcribed, so there are no notes.";
      return "This recording didn’t finish processing.";
    case "stopped":
      return "Processing was stopped before the notes were written.";
    case "processing":
      return state.stage === "summarizing"
        ? "This is taking longer than it should. Try again, or check back in a little while."
        : "This is taking longer than it should. Check back in a little while.";
    case "awaiting_notes":
    case "ready":
      return "No summary yet. Choose a template above and Tev will write one.";
  }
}

/** The caption over the summary area while the meeting is processed (none once it looks stuck). */
export function processingCaption(state: PageState): { title: string; line: string } | null {
  if (state.kind !== "processing" || state.pace === "stuck") return null;
  if (state.pace === "slow") return { title: "Taking longer than usual…", line: "Still working on it. The notes will appear when they are written." };
  return state.stage === "summarizing"
    ? { title: "Summarizing this conversation…", line: "The summary, insights, and action items are being written." }
    : { title: "Transcribing this conversation…", line: "The summary, insights, and action items are written once the transcript is ready." };
}

/** The empty transcript's text, by page state. */
export function emptyTranscriptText(state: PageState): string {
  switch (state.kind) {
    case "no_speech":
      return "No speech was detected in this recording.";
    case "discarded":
      return "This recording was discarded, so it has no transcript.";
    case "failed":
    case "stopped":
      return state.message ?? "This recording couldn’t be transcribed.";
    case "processing":
      return state.stage === "transcribing" ? "Transcribing…" : "No transcript yet.";
    default:
      return "No transcript yet.";
  }
}

/** The first view: Notes when there is or will soon be something to read there, else Source. */
export function firstView(state: PageState, hasSummaries: boolean): "notes" | "source" {
  if (hasSummaries) return "notes";
  if (state.kind === "processing" && state.stage === "summarizing") return "notes";
  if (state.kind === "no_speech" || state.kind === "discarded" || state.kind === "awaiting_notes") return "notes";
  return "source";
}

/** Whether the page should keep polling: processing, or waiting for the first summary. */
export function isWorking(state: PageState): boolean {
  return state.kind === "processing" || state.kind === "awaiting_notes";
}

/**
 * What a refused generate or restore shows, by the error's code: nothing while a run is already
 * under way, else the code's text, else `fallback`.
 */
export function runFailureText(code: string | null, retryAfter: unknown, fallback: string): string | null {
  switch (code) {
    case "run_in_flight":
      return null;
    case "run_capped":
      return runCappedText(retryAfter);
    case "chunk_missing":
      return "Some of the audio didn't arrive.";
    case "audio_discarded":
      return "The audio for this recording has been deleted, so it can't be transcribed again.";
    default:
      return fallback;
  }
}
