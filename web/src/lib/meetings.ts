// What the pages make of a meeting record: its title, its length and its state.
import type { Meeting } from "./api/readers";

export function meetingTitle(title: string | null | undefined): string {
  return title && title.trim() !== "" ? title : "Untitled meeting";
}

/** The meeting's length: "45 sec", "12 min 5 sec", "1 hr 30 min"; null when not above 0. */
export function meetingLength(seconds: number | null | undefined): string | null {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return null;
  const total = Math.round(seconds);
  if (total <= 0) return null;
  if (total < 60) return `${total} sec`;
  if (total < 3600) {
    const min = Math.floor(total / 60);
    const sec = total % 60;
    return sec === 0 ? `${min} min` : `${min} min ${sec} sec`;
  }
  let hours = Math.floor(total / 3600);
  let minutes = Math.round((total - hours * 3600) / 60);
  if (minutes === 60) {
    hours += 1;
    minutes = 0;
  }
  return minutes === 0 ? `${hours} hr` : `${hours} hr ${minutes} min`;
}

type Status = "pending" | "queued" | "in_progress" | "completed" | "failed" | "cancelled";
type Processing = "pending" | "in_progress" | "completed" | "failed" | "cancelled";

/** Where processing stands, from the record's status fields. */
export function processingStatus(m: Pick<Meeting, "upload_status" | "transcribe_status" | "summarize_status" | "status" | "processing_status">): Processing {
  const general: Status | null = m.status ?? m.processing_status ?? null;
  const all = [m.upload_status, m.transcribe_status, m.summarize_status, general];
  if (all.includes("failed")) return "failed";
  if (m.transcribe_status === "completed" && m.summarize_status === "completed") return "completed";
  if (m.transcribe_status === null && m.summarize_status === null && general === "completed") return "completed";
  if (all.some((s) => s === "in_progress" || s === "queued")) return "in_progress";
  if ([m.transcribe_status, m.summarize_status, general].includes("cancelled")) return "cancelled";
  return "pending";
}

export type ListState = "processing" | "slow" | "stuck" | "failed" | "stopped" | "awaiting_notes" | "no_speech" | "discarded" | "ready";

function time(value: string | null | undefined): number | null {
  if (!value) return null;
  const t = Date.parse(value);
  return Number.isFinite(t) ? t : null;
}

/** How long processing has taken against the meeting's length. */
export function pace(m: Meeting, now: number): "normal" | "slow" | "stuck" {
  let start = time(m.processing_started_at) ?? time(m.uploaded_at);
  if (start === null) {
    const recorded = time(m.recorded_at);
    const ends = [recorded === null ? null : recorded + (m.meeting_length ?? 0) * 1000, time(m.created_at)].filter((t): t is number => t !== null);
    start = ends.length ? Math.max(...ends) : null;
  }
  if (start === null) return "normal";
  const length = (m.meeting_length ?? 0) * 1000;
  const elapsed = now - start;
  if (elapsed >= Math.max(1_200_000, 1.5 * length)) return "stuck";
  if (elapsed >= Math.max(300_000, 0.5 * length)) return "slow";
  return "normal";
}

/**
 * The row's state. A list item carries no summaries: one is taken to exist once the summary
 * status is past "pending".
 */
export function listState(m: Meeting, now: number, autoSummarize: boolean): ListState {
  if (m.discarded && !m.user_kept) return "discarded";
  if (m.transcript_outcome === "no_speech") return "no_speech";
  const status = processingStatus(m);
  if (status === "failed") return "failed";
  const failedStage =
    m.transcribe_status === "failed" || m.transcribe_status === "cancelled" || m.transcript_outcome === "failed" || m.summarize_status === "failed" || m.summarize_status === "cancelled";
  if (status === "cancelled" && failedStage) return "stopped";
  const summaryPending = m.summarize_status === "pending" || m.summarize_status === null;
  if (!autoSummarize && m.transcribe_status === "completed" && summaryPending) return "awaiting_notes";
  if (status === "pending" || status === "in_progress") {
    const p = pace(m, now);
    return p === "normal" ? "processing" : p;
  }
  return "ready";
}

export const STATE_LABELS: Record<ListState, string | null> = {
  processing: "Processing",
  slow: "Taking longer than usual",
  stuck: "Looks stuck",
  failed: "Failed",
  stopped: "Stopped",
  awaiting_notes: "Transcript ready",
  no_speech: "No speech",
  discarded: "Discarded",
  ready: null,
};
