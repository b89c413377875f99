// Lenient readers of the service's answers: a field that is missing or of the wrong type takes
// its default, and a list element that does not validate is dropped (the rest is kept).
import { z } from "zod";
import { httpUrl, secureUrl } from "../links";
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

/** An export's address: https only (http to this machine only in a development build), or null. */
export const secureAddress = z.unknown().transform((v) => secureUrl(v));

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

export const FILE_SKILLS = ["slides", "document", "pdf_report", "infographic"] as const;
export const FILE_THEMES = ["clay", "sand", "ink", "slate"] as const;

export const artifactSchema = z.object({
  id: requiredId,
  meeting_id: nullableText(),
  skill: z.enum(FILE_SKILLS).nullable().catch(null),
  kind: z.enum(["pptx", "docx", "pdf", "png"]).nullable().catch(null),
  title: text(),
  status: z.enum(["queued", "generating", "rendering", "ready", "failed", "cancelled", "unknown"]).catch("unknown"),
  error: nullableText(),
  theme: z.enum(FILE_THEMES).nullable().catch(null),
  revision: num(1),
  parent_id: nullableText(),
  root_id: nullableText(),
  playbook_id: nullableText(),
  source: z.enum(["playbook", "ask", "api"]).nullable().catch(null),
  page_count: nullableNum(),
  size_bytes: nullableNum(),
  mime_type: nullableText(),
  file_name: nullableText(),
  alt_text: nullableText(),
  thumbnail_url: httpAddress,
  created_at: nullableText(),
  completed_at: nullableText(),
  outline: z.unknown().optional(),
});
export type Artifact = z.output<typeof artifactSchema>;

/** A feature the service does not offer answers 503, or 404 without an error code. */
export function isAbsentFeature(error: unknown): boolean {
  if (!(error instanceof ApiError)) return false;
  return error.status === 503 || (error.status === 404 && errorCode(error) === undefined);
}

// --- Answers that wrap their records in different ways

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The list itself, or the first list under one of `keys`; anything else reads as empty. */
export function listIn(answer: unknown, keys: readonly string[]): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (!isRecord(answer)) return [];
  for (const key of keys) if (Array.isArray(answer[key])) return answer[key] as unknown[];
  return [];
}

/** The record under `key` when the answer has one, else the answer itself. */
export function recordIn(answer: unknown, key: string): unknown {
  return isRecord(answer) && isRecord(answer[key]) ? answer[key] : answer;
}

const CHAT_LIST_KEYS = ["results", "data", "sessions", "items"] as const;

/**
 * Chat sessions and messages: the first list found at the top, or under one of the usual keys,
 * also one level deeper ({"data": {"items": [...]}}).
 */
export function findChatList(answer: unknown, extraKey?: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (!isRecord(answer)) return [];
  const keys = extraKey ? [...CHAT_LIST_KEYS, extraKey] : [...CHAT_LIST_KEYS];
  for (const key of keys) if (Array.isArray(answer[key])) return answer[key] as unknown[];
  for (const key of keys) {
    const inner = answer[key];
    if (isRecord(inner)) for (const k of keys) if (Array.isArray(inner[k])) return inner[k] as unknown[];
  }
  return [];
}

/** The records of a chat list that are objects with an id; the rest is dropped. */
export const chatRecord = z.object({ id: requiredId }).passthrough();

export const actionItemsAnswer = z.object({ action_items: listOf(actionItemSchema) }).catch({ action_items: [] });

export const recapTodayAnswer = z
  .object({
    date: calendarDate.nullable().catch(null),
    recap: recapSchema.nullable().catch(null),
    enabled: z.unknown().transform((v) => v !== false),
    delivery_hour: z.number().int().min(0).max(23).nullable().catch(null),
    next_delivery_at: nullableText(),
  })
  .catch({ date: null, recap: null, enabled: true, delivery_hour: null, next_delivery_at: null });

// --- Meetings: transcript, speakers, shares, visuals, uploads

export const transcriptSegmentSchema = z
  .object({
    id: requiredId.nullable().catch(null),
    index: nullableNum(),
    speaker: nullableText(),
    text: text(),
    start: nullableNum(),
    start_time: nullableNum(),
    end: nullableNum(),
    end_time: nullableNum(),
    is_user: bool(),
  })
  .transform(({ start_time, end_time, ...segment }) => ({
    ...segment,
    start: segment.start ?? start_time,
    end: segment.end ?? end_time,
  }));
export type TranscriptSegment = z.output<typeof transcriptSegmentSchema>;

/**
 * Where a transcription keeps its segments: the list inside `conversation`, else the one at the
 * top, whichever is a non-empty list (an empty list at one place never hides the other's).
 */
export function segmentsPlace(value: unknown): "conversation" | "top" | null {
  const t = isRecord(value) ? value : {};
  const filled = (list: unknown) => Array.isArray(list) && list.length > 0;
  if (isRecord(t.conversation) && filled(t.conversation.transcript_segments)) return "conversation";
  if (filled(t.transcript_segments)) return "top";
  return null;
}

/** A meeting's transcript: segments inside `conversation` or at the top, its text and speaker names. */
export function readTranscription(value: unknown) {
  const t = isRecord(value) ? value : {};
  const place = segmentsPlace(t);
  const segments =
    place === "conversation" ? (t.conversation as Record<string, unknown>).transcript_segments : place === "top" ? t.transcript_segments : [];
  return {
    segments: listOf(transcriptSegmentSchema).parse(segments),
    transcriptText: typeof t.transcript_text === "string" ? t.transcript_text : null,
    speakerMap: z.record(z.string()).catch({}).parse(t.speaker_map),
    duration: nullableNum().parse(t.transcription_duration),
  };
}

export const speakersAnswer = z
  .object({
    speakers: listOf(
      z.object({
        speaker_id: requiredId,
        label: text(),
        display_name: nullableText(),
        snippets: listOf(z.object({ text: text(), start: nullableNum(), end: nullableNum(), duration_sec: nullableNum() })),
        scoped_ids: listOf(z.string()),
        first_seen_at: nullableText(),
      }),
    ),
    speaker_map: z.record(z.string()).catch({}),
    recent_names: listOf(z.string()),
    suggested_names: listOf(z.object({ name: z.string(), source: z.enum(["calendar", "summary"]) })),
    frequent_names: listOf(z.object({ name: z.string(), count: num() })),
    self_name: nullableText(),
    speaker_id_version: nullableNum(),
  })
  .catch({
    speakers: [],
    speaker_map: {},
    recent_names: [],
    suggested_names: [],
    frequent_names: [],
    self_name: null,
    speaker_id_version: null,
  });

export const segmentsEditAnswer = z
  .object({
    segments: listOf(z.object({ id: requiredId.nullable().catch(null), index: nullableNum(), speaker: nullableText(), text: text() })),
    summary_stale_at: nullableText(),
  })
  .catch({ segments: [], summary_stale_at: null });

/** A file attached to a meeting: its name, size and where to download it (http or https only). */
export const meetingAttachmentSchema = z
  .object({
    id: requiredId,
    file_name: nullableText(),
    name: nullableText(),
    size_bytes: nullableNum(),
    size: nullableNum(),
    content_type: nullableText(),
    download_url: httpAddress,
    url: httpAddress,
  })
  .transform((a) => ({
    id: a.id,
    name: a.file_name ?? a.name ?? "Attachment",
    sizeBytes: a.size_bytes ?? a.size,
    contentType: a.content_type,
    url: a.download_url ?? a.url,
  }));
export type MeetingAttachment = z.output<typeof meetingAttachmentSchema>;

export const meetingShareSchema = z.object({
  url: httpAddress,
  include_transcript: bool(),
  expires_at: nullableText(),
  created_at: nullableText(),
  view_count: num(),
  last_viewed_at: nullableText(),
});
export const shareAnswer = z
  .object({ share: meetingShareSchema.nullable().catch(null) })
  .catch({ share: null });

const VISUAL_NODE_KINDS = ["root", "topic", "moment", "decision", "reason", "action", "person", "stance", "question", "answer"] as const;

export const visualSchema = z.object({
  template: z.enum(["timeline", "decisions", "people", "questions"]),
  title: text(),
  nodes: listOf(
    z.object({
      id: requiredId,
      parentId: nullableText(),
      kind: z.enum(VISUAL_NODE_KINDS),
      label: text(),
      detail: nullableText(),
      speaker: nullableText(),
      startMs: nullableNum(),
      status: z.enum(["open", "answered", "done"]).nullable().catch(null),
    }),
  ),
  links: listOf(z.object({ from: z.string(), to: z.string(), label: nullableText() })),
  createdAt: nullableText(),
  updatedAt: nullableText(),
});
export type Visual = z.output<typeof visualSchema>;

export const uploadUrlsAnswer = z
  .object({
    meeting_id: nullableText(),
    upload_urls: listOf(z.object({ chunk_index: z.number().int().min(0), upload_url: z.string().min(1) })),
  })
  .catch({ meeting_id: null, upload_urls: [] });

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const uploadStatusAnswer = z
  .object({ outcome: nullableText(), duplicate_of: z.string().regex(UUID).nullable().catch(null) })
  .catch({ outcome: null, duplicate_of: null });

/**
 * The name of a downloaded file: the content-disposition's filename (the UTF-8 form first,
 * percent-decoded), else the meeting's title (or "Meeting notes") with the extension.
 */
export function downloadFileName(disposition: string | null, title: string, extension: string): string {
  if (disposition) {
    const utf8 = /filename\*\s*=\s*utf-8''([^;]+)/i.exec(disposition);
    const plain = /filename\s*=\s*(?:"([^"]*)"|([^;]+))/.exec(disposition);
    const raw = utf8?.[1] ?? plain?.[1] ?? plain?.[2];
    if (raw !== undefined) {
      let name = raw.trim();
      try {
        name = decodeURIComponent(name);
      } catch {
        // Not percent-encoded after all: keep it as sent.
      }
      // Only a file name, never a path.
      name = name.replace(/[\\/]/g, "_");
      if (name !== "" && name !== "." && name !== "..") return name;
    }
  }
  const base = title.trim() === "" ? "Meeting notes" : title.trim();
  return `${base}.${extension}`;
}

// --- Playbooks

const PLAYBOOK_CATEGORIES = ["after_meeting", "create", "across_meetings", "before_meeting", "with_apps"] as const;

export const playbookSchema = z
  .object({
    id: requiredId,
    slug: text(),
    name: text(),
    description: text(),
    prompt: text(),
    scope: z.enum(["meeting", "global"]).catch("global"),
    category: z.enum(PLAYBOOK_CATEGORIES).nullable().catch(null),
    accent: z.enum(["amber", "violet", "sky", "emerald", "rose", "slate"]).catch("slate"),
    isFeatured: bool(),
    featuredRank: nullableNum(),
    toolkits: listOf(z.string()),
    requiresToolkits: bool(),
    missingToolkits: listOf(z.string()),
    contextMode: z.enum(["auto", "recent_meetings"]).catch("auto"),
    lookbackDays: nullableNum(),
    includeActionItems: bool(),
    outputFormat: z.enum(["document", "cards"]).catch("document"),
    inputHint: nullableText(),
    inputRequired: bool(),
    // Kept as sent so that a kind of file the page does not know can be told apart from none.
    skill: nullableText(),
    skillOptions: z.object({ theme: z.enum(FILE_THEMES).nullable().catch(null) }).nullable().catch(null),
    version: num(1),
    isActive: bool(true),
    createdAt: nullableText(),
    updatedAt: nullableText(),
    source: z.enum(["core", "own"]).nullable().catch(null),
    usageCount: num(),
    userUseCount: num(),
    lastUsedAt: nullableText(),
    saved: bool(),
    shareToken: nullableText(),
    sharedAt: nullableText(),
  })
  .transform((p) => ({
    ...p,
    // A file playbook always creates; without a category the scope decides.
    category: p.skill !== null ? ("create" as const) : (p.category ?? (p.scope === "meeting" ? "after_meeting" : "across_meetings")),
  }));
export type Playbook = z.output<typeof playbookSchema>;

export function isKnownSkill(skill: string | null): boolean {
  return skill === null || (FILE_SKILLS as readonly string[]).includes(skill);
}

export const playbooksAnswer = z.object({ playbooks: listOf(playbookSchema) }).catch({ playbooks: [] });

export const playbookCommandsAnswer = z
  .object({
    commands: listOf(z.object({ id: requiredId, slug: text(), name: text(), description: text() }).passthrough()),
    recentIds: listOf(z.string()),
  })
  .catch({ commands: [], recentIds: [] });

// --- Scheduled tasks and agent tasks

const hour = z.number().int().min(0).max(23);
const minute = z.number().int().min(0).max(59);

export const scheduleSchema = z.discriminatedUnion("preset", [
  z.object({ preset: z.literal("once"), date: calendarDate, hour, minute }),
  z.object({ preset: z.literal("every_n_hours"), interval_hours: z.number().int().min(1), hour, minute }),
  z.object({ preset: z.literal("daily"), hour, minute }),
  z.object({ preset: z.literal("weekdays"), hour, minute }),
  z.object({ preset: z.literal("weekly"), weekday: z.number().int().min(0).max(6), hour, minute }),
  z.object({ preset: z.literal("monthly"), day_of_month: z.number().int().min(1).max(31), hour, minute }),
]);
export type Schedule = z.output<typeof scheduleSchema>;

export const scheduledTaskSchema = z.object({
  id: requiredId,
  title: nullableText(),
  instructions: text(),
  schedule: scheduleSchema.nullable().catch(null),
  timezone: text("UTC"),
  status: z.enum(["active", "paused", "completed"]).catch("paused"),
  paused_reason: nullableText(),
  toolkits: listOf(z.string()),
  deliver_email: bool(),
  deliver_push: bool(),
  next_run_at: nullableText(),
  last_run_at: nullableText(),
  last_run_status: nullableText(),
  consecutive_failures: num(),
  run_count: num(),
  created_at: nullableText(),
  updated_at: nullableText(),
});
export type ScheduledTask = z.output<typeof scheduledTaskSchema>;

export const taskRunSchema = z.object({
  id: requiredId,
  task_id: nullableText(),
  scheduled_for: nullableText(),
  trigger: z.enum(["schedule", "manual"]).catch("schedule"),
  status: z.enum(["queued", "running", "succeeded", "failed", "skipped"]),
  skip_reason: nullableText(),
  error: nullableText(),
  started_at: nullableText(),
  finished_at: nullableText(),
  created_at: nullableText(),
  result_markdown: nullableText(),
  summary: nullableText(),
  model: nullableText(),
});
export type TaskRun = z.output<typeof taskRunSchema>;

export const suggestionSchema = z.object({
  id: requiredId,
  category: text("More ideas"),
  title: text(),
  description: text(),
  instructions: text(),
  schedule: scheduleSchema.nullable().catch(null),
  toolkits: listOf(z.string()),
  accent: nullableText(),
  glyph: z.string().max(16).nullable().catch(null),
});

export const AGENT_TASK_STATUSES = [
  "queued",
  "running",
  "waiting_approval",
  "waiting_input",
  "scheduled",
  "paused",
  "succeeded",
  "failed",
  "cancelled",
] as const;

export const agentTaskSchema = z.object({
  id: requiredId,
  title: text(),
  status: z.enum(AGENT_TASK_STATUSES),
  plan: listOf(z.object({ title: text(), status: z.enum(["pending", "running", "succeeded", "failed", "waiting"]).catch("pending") })),
  result: z.unknown().optional(),
  error: nullableText(),
  question: nullableText(),
  created_at: nullableText(),
  updated_at: nullableText(),
  action_item_id: nullableText(),
});
export type AgentTask = z.output<typeof agentTaskSchema>;

export const agentEventSchema = z.object({
  id: requiredId,
  kind: text(),
  title: text(),
  detail: nullableText(),
  created_at: nullableText(),
});

// --- Generated files

export const artifactCatalogAnswer = z
  .object({ skills: listOf(z.unknown()), themes: listOf(z.unknown()) })
  .catch({ skills: [], themes: [] });

export const artifactDownloadAnswer = z
  .object({ url: httpAddress, file_name: z.string().min(1).catch("Tev file") })
  .catch({ url: null, file_name: "Tev file" });

// --- Summary templates

export const summaryTemplateSchema = z.object({
  id: requiredId,
  name: text(),
  description: nullableText(),
  mode: z.enum(["structured", "raw"]).nullable().catch(null),
  globalInstructions: nullableText(),
  titleInstruction: nullableText(),
  sections: listOf(
    z.object({
      title: text(),
      instruction: text(),
      format: z.enum(["paragraph", "bullets", "numbered", "checklist", "table", "subsections"]).catch("bullets"),
      columns: listOf(z.string()),
    }),
  ),
  promptTemplate: nullableText(),
  version: nullableNum(),
  displayGroup: nullableText(),
  isCore: bool(),
  isUser: bool(),
  userId: nullableText(),
  isPublic: bool(),
  isActive: bool(true),
  categories: listOf(z.string()),
  conversationTypes: listOf(z.string()),
  tags: listOf(z.string()),
  priority: nullableNum(),
  usageCount: num(),
  lastUsedAt: nullableText(),
  createdAt: nullableText(),
  updatedAt: nullableText(),
})
  // A template that names no mode is structured when it has sections, else free text.
  .transform((t) => ({ ...t, mode: t.mode ?? (t.sections.length > 0 ? ("structured" as const) : ("raw" as const)) }));
export type SummaryTemplate = z.output<typeof summaryTemplateSchema>;

export const defaultTemplateAnswer = z
  .object({ templateId: nullableText(), template: summaryTemplateSchema.nullable().catch(null) })
  .catch({ templateId: null, template: null });

// --- Connections to outside services

export const TOOLKIT_NAMES = {
  google_calendar: "Google Calendar",
  outlook_calendar: "Outlook Calendar",
  notion: "Notion",
  slack: "Slack",
  asana: "Asana",
  linear: "Linear",
  google_drive: "Google Drive",
} as const;
export type Toolkit = keyof typeof TOOLKIT_NAMES;
const toolkit = z.enum(Object.keys(TOOLKIT_NAMES) as [Toolkit, ...Toolkit[]]);

export const integrationSchema = z.object({
  toolkit,
  name: text(),
  status: z.enum(["connected", "disconnected"]).catch("disconnected"),
  connected_account_id: nullableText(),
  connected_at: nullableText(),
});
export type Integration = z.output<typeof integrationSchema>;

export const connectAnswer = z
  .object({ redirect_url: httpAddress, connection_id: nullableText() })
  .catch({ redirect_url: null, connection_id: null });

export const verifyConnectionAnswer = z
  .object({ toolkit: toolkit.nullable().catch(null), status: z.enum(["connected", "pending", "failed"]).catch("failed") })
  .catch({ toolkit: null, status: "failed" as const });

export const integrationOptionsAnswer = z
  .object({ options: listOf(z.object({ id: requiredId, label: text() })) })
  .catch({ options: [] });

export const summaryExportAnswer = z
  .object({ success: bool(), external_url: secureAddress, message: nullableText() })
  .catch({ success: false, external_url: null, message: null });

export const actionItemsExportAnswer = z
  .object({
    success: bool(),
    created: listOf(z.object({ title: text(), external_url: secureAddress })),
    failed: listOf(z.object({ title: text(), error: nullableText() })),
  })
  .catch({ success: false, created: [], failed: [] });

// --- Account and settings

export const userSettingsSchema = z
  .object({
    auto_summarize: bool(false),
    email_summaries: bool(false),
    calendar_matching: bool(true),
    notes_ready_alerts: bool(true),
    sync_over_wifi_only: bool(false),
    summary_model: z.enum(["default", "quality", "fast"]).catch("default"),
    user_profile: text(),
    daily_recap_enabled: bool(true),
    daily_recap_delivery_hour: z.number().int().min(0).max(23).catch(20),
  })
  .catch({
    auto_summarize: false,
    email_summaries: false,
    calendar_matching: true,
    notes_ready_alerts: true,
    sync_over_wifi_only: false,
    summary_model: "default" as const,
    user_profile: "",
    daily_recap_enabled: true,
    daily_recap_delivery_hour: 20,
  });
export type UserSettings = z.output<typeof userSettingsSchema>;

export const transcriptionSettingsAnswer = z
  .object({
    settings: z
      .object({ default_language_code: nullableText(), custom_vocabulary: listOf(z.string()) })
      .catch({ default_language_code: null, custom_vocabulary: [] }),
    rejected: listOf(z.object({ term: z.string(), reason: z.enum(["too-many-words", "too-long", "empty"]) })),
  })
  .catch({ settings: { default_language_code: null, custom_vocabulary: [] }, rejected: [] });

export const API_KEY_SCOPES = ["meetings:read", "action_items:read", "action_items:write", "templates:read", "recaps:read"] as const;

export const apiKeySchema = z
  .object({
    id: requiredId,
    name: text(),
    prefix: text(),
    scopes: listOf(z.string()),
    created_at: nullableText(),
    last_used_at: nullableText(),
  })
  .transform((k) => ({ ...k, name: k.name.trim() === "" ? "Untitled key" : k.name }));
export type ApiKey = z.output<typeof apiKeySchema>;

export const dataExportSchema = z.object({
  id: requiredId,
  status: z.enum(["queued", "running", "ready", "failed", "expired"]),
  size_bytes: nullableNum(),
  created_at: nullableText(),
  completed_at: nullableText(),
  expires_at: nullableText(),
  download_url: httpAddress,
  error: nullableText(),
});
export type DataExport = z.output<typeof dataExportSchema>;

export const photoUploadAnswer = z.object({ uploadUrl: z.string().min(1), path: z.string().min(1) });

export const sharedMeetingAnswer = z
  .object({
    meeting: z
      .object({
        title: z.string().min(1).catch("Meeting notes"),
        created_at: nullableText(),
        summary_markdown: text(),
        transcript_text: nullableText(),
      })
      .catch({ title: "Meeting notes", created_at: null, summary_markdown: "", transcript_text: null }),
  })
  .catch({ meeting: { title: "Meeting notes", created_at: null, summary_markdown: "", transcript_text: null } });
