// Lenient readers of the service's answers: a field that is missing or of the wrong type takes
// its default, and a list element that does not validate is dropped (the rest is kept).
import { z } from "zod";
import { httpUrl } from "../links";
import { ApiError, errorCode } from "./errors";

/** A list whose invalid elements are dropped; anything but a list reads as empty. */
export function listOf<T extends z.ZodTypeAny>(item: T) {
  return z
    .unknown()
    .transform((value): Array<z.output<T>> => {
      if (!Array.isArray(value)) return [];
      return value.flatMap((element) => {
        const r = item.safeParse(element);
        return r.success ? [r.data as z.output<T>] : [];
      });
    });
}

const text = (fallback = "") => z.string().catch(fallback);
const nullableText = () => z.string().nullable().catch(null);
const num = (fallback = 0) => z.number().finite().catch(fallback);
const nullableNum = () => z.number().finite().nullable().catch(null);
const bool = (fallback = false) => z.boolean().catch(fallback);
const requiredId = z.union([z.string().min(1), z.number().transform(String)]);

/** An ISO calendar date (four-digit year) that names a real day. */
export function isCalendarDate(value: unknown): value is string {
  if (typeof value !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const [y, m, d] = value.split("-").map(Number);
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

export const calendarDate = z.string().refine(isCalendarDate);

/** An http(s) address, or null for anything else. */
export const httpAddress = z.unknown().transform((v) => httpUrl(v));

export const folderSchema = z.object({
  id: requiredId,
  parent_id: nullableText(),
  name: text(),
  description: nullableText(),
  position: num(),
  created_at: nullableText(),
  updated_at: nullableText(),
  meeting_count: num(),
  total_meeting_count: num(),
});
export type Folder = z.output<typeof folderSchema>;

export const foldersAnswer = z.object({ folders: listOf(folderSchema) }).catch({ folders: [] });

const processingStatus = z.enum(["pending", "queued", "in_progress", "completed", "failed", "cancelled"]);

/** A meeting: a loose record (other keys pass through); a list item may name its id `meeting_id`. */
export const meetingSchema = z
  .object({
    id: requiredId.optional(),
    meeting_id: requiredId.optional(),
    title: text(),
    created_at: nullableText(),
    recorded_at: nullableText(),
    uploaded_at: nullableText(),
    processing_started_at: nullableText(),
    meeting_length: nullableNum(),
    source: nullableText(),
    upload_status: processingStatus.nullable().catch(null),
    transcribe_status: processingStatus.nullable().catch(null),
    summarize_status: z
      .enum(["pending", "queued", "in_progress", "completed", "failed", "cancelled", "skipped"])
      .nullable()
      .catch(null)
      .transform((s) => (s === "skipped" ? "completed" : s)),
    status: processingStatus.nullable().catch(null),
    processing_status: processingStatus.nullable().catch(null),
    transcript_outcome: z.enum(["transcribed", "no_speech", "failed"]).nullable().catch(null),
    discarded: bool(),
    user_kept: bool(),
    discard_reason: nullableText(),
    folder_id: nullableText(),
    folder: z.object({ id: requiredId, name: text() }).nullable().catch(null),
    folder_assigned_by: z.enum(["user", "auto"]).nullable().catch(null),
    auto_filed_confidence: nullableNum(),
    summary_stale_at: nullableText(),
    user_notes: text(),
    attachments_count: num(),
  })
  .passthrough()
  .refine((m) => m.id !== undefined || m.meeting_id !== undefined)
  .transform((m) => ({ ...m, id: (m.id ?? m.meeting_id) as string }));
export type Meeting = z.output<typeof meetingSchema>;

export const meetingListPage = z
  .object({
    results: listOf(meetingSchema),
    page: num(1),
    limit: num(0),
    totalPages: num(0),
    totalResults: num(0),
  })
  .catch({ results: [], page: 1, limit: 0, totalPages: 0, totalResults: 0 });

export const summarySchema = z
  .object({
    id: requiredId.optional(),
    summary_id: requiredId.optional(),
    is_primary: z.boolean().optional().catch(undefined),
    isPrimary: z.boolean().optional().catch(undefined),
    summary: text(),
    template_id: nullableText().optional(),
    templateId: nullableText().optional(),
    template_name: nullableText().optional(),
    templateName: nullableText().optional(),
    template_title: nullableText().optional(),
  })
  .passthrough()
  .transform((s) => ({
    ...s,
    id: (s.id ?? s.summary_id ?? null) as string | null,
    isPrimary: s.is_primary ?? s.isPrimary ?? false,
    templateId: s.template_id ?? s.templateId ?? null,
    templateName: s.template_name ?? s.templateName ?? s.template_title ?? null,
  }));
export type Summary = z.output<typeof summarySchema>;

/** A summaries answer: a bare list, or {summaries: list}, or {results: list}; primary first. */
export function readSummaries(answer: unknown): Summary[] {
  const list = Array.isArray(answer)
    ? answer
    : answer !== null && typeof answer === "object"
      ? ((answer as Record<string, unknown>).summaries ?? (answer as Record<string, unknown>).results)
      : [];
  const summaries = listOf(summarySchema).parse(list);
  const primary = summaries.findIndex((s) => s.isPrimary);
  if (primary > 0) summaries.unshift(...summaries.splice(primary, 1));
  return summaries;
}

export const actionItemSchema = z.object({
  id: requiredId,
  meetingId: nullableText(),
  description: text(),
  assignee: nullableText(),
  dueDate: nullableText(),
  status: z.enum(["open", "done", "dismissed"]).catch("open"),
  completedAt: nullableText(),
  source: z.enum(["extracted", "manual"]).nullable().catch(null),
  position: num(),
  createdAt: nullableText(),
  actions: listOf(
    z.object({
      intent: text(),
      label: text(),
      kind: z.enum(["completes", "proposes"]).catch("proposes"),
      prompt: text(),
    }),
  ),
});
export type ActionItem = z.output<typeof actionItemSchema>;

export const recapSchema = z.object({
  id: requiredId,
  date: calendarDate,
  timezone: nullableText(),
  headline: nullableText(),
  overview: nullableText(),
  emoji: z.string().max(16).nullable().catch(null),
  highlights: listOf(z.object({ topic: text(), emoji: nullableText(), summary: text(), meeting_ids: listOf(z.string()) })),
  decisions: listOf(z.object({ text: text(), meeting_id: nullableText() })),
  open_questions: listOf(z.object({ text: text(), meeting_id: nullableText() })),
  action_items: listOf(
    z.object({
      id: requiredId,
      description: text(),
      status: z.string().catch("open"),
      due_on: nullableText(),
      meeting_id: nullableText(),
    }),
  ),
  stats: z
    .object({ meetings: num(), minutes: num(), action_items_open: num(), action_items_done: num() })
    .catch({ meetings: 0, minutes: 0, action_items_open: 0, action_items_done: 0 }),
  meeting_ids: listOf(z.string()),
  generated_at: nullableText(),
});
export type Recap = z.output<typeof recapSchema>;

/** Recaps: invalid ones dropped, one per date (the latest generated), newest date first. */
export function readRecaps(answer: unknown): Recap[] {
  const list =
    Array.isArray(answer) ? answer : answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>).recaps : [];
  const byDate = new Map<string, Recap>();
  for (const recap of listOf(recapSchema).parse(list)) {
    const seen = byDate.get(recap.date);
    if (!seen || (recap.generated_at ?? "") > (seen.generated_at ?? "")) byDate.set(recap.date, recap);
  }
  return [...byDate.values()].sort((a, b) => b.date.localeCompare(a.date));
}

export const artifactSchema = z.object({
  id: requiredId,
  meeting_id: nullableText(),
  skill: z.enum(["slides", "document", "pdf_report", "infographic"]).nullable().catch(null),
  kind: z.enum(["pptx", "docx", "pdf", "png"]).nullable().catch(null),
  title: text(),
  status: z.enum(["queued", "generating", "rendering", "ready", "failed", "cancelled", "unknown"]).catch("unknown"),
  error: nullableText(),
  revision: num(1),
  thumbnail_url: httpAddress,
  file_name: nullableText(),
  created_at: nullableText(),
  completed_at: nullableText(),
});
export type Artifact = z.output<typeof artifactSchema>;

/** A feature the service does not offer answers 503, or 404 without an error code. */
export function isAbsentFeature(error: unknown): boolean {
  if (!(error instanceof ApiError)) return false;
  return error.status === 503 || (error.status === 404 && errorCode(error) === undefined);
}
