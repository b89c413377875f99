// The chat as shown: messages, the answer being written, and how stream messages change it.
import { ApiError, errorCode } from "../../lib/api/errors";
import { listOf, TOOLKIT_NAMES } from "../../lib/api/readers";
import { blockSchema, citationSchema, type Block, type Citation } from "./blocks";
import type { StreamMessage } from "./stream";

export interface ToolActivity {
  id: string;
  toolkit: string | null;
  name: string | null;
  label: string | null;
  status: "started" | "succeeded" | "failed";
}

export interface PlaybookRun {
  id: string;
  slug: string;
  name: string;
  scope: "meeting" | "global";
  input: string;
  meeting: { id: string; title: string } | null;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  createdAt: string | null;
  pending: boolean;
  playbook: PlaybookRun | null;
  toolActivity: ToolActivity[];
  blocks: Block[];
  statusLabel: string | null;
  sources: Citation[];
}

export function emptyAnswer(id: string): ChatMessage {
  return { id, role: "assistant", content: "", createdAt: null, pending: true, playbook: null, toolActivity: [], blocks: [], statusLabel: null, sources: [] };
}

/** The answer after one stream message; the same object when nothing shown changes. */
export function applyMessage(answer: ChatMessage, message: StreamMessage): ChatMessage {
  switch (message.type) {
    case "delta":
      return message.text === "" ? answer : { ...answer, content: answer.content + message.text };
    case "status":
      return { ...answer, statusLabel: message.label };
    case "sources":
      return { ...answer, sources: message.citations };
    case "done":
      return { ...answer, sources: message.citations ?? [] };
    case "tool": {
      const activity: ToolActivity = {
        id: message.id,
        toolkit: message.toolkit ?? null,
        name: message.name ?? null,
        label: message.label ?? null,
        status: message.status,
      };
      const at = answer.toolActivity.findIndex((t) => t.id === activity.id);
      const toolActivity = at < 0 ? [...answer.toolActivity, activity] : answer.toolActivity.map((t, i) => (i === at ? activity : t));
      return { ...answer, toolActivity };
    }
    case "ui":
      return { ...answer, blocks: [...answer.blocks, message.block] };
    default:
      return answer;
  }
}

export function toolkitName(toolkit: string): string {
  const known = (TOOLKIT_NAMES as Record<string, string>)[toolkit];
  if (known) return known;
  const words = toolkit.replace(/[_-]/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function toolLabel(tool: Pick<ToolActivity, "label" | "toolkit" | "status">): string {
  if (tool.label && tool.label.trim() !== "") return tool.label;
  const toolkit = tool.toolkit?.trim() ?? "";
  if (toolkit === "" || toolkit === "tev" || toolkit === "unknown") {
    return tool.status === "failed" ? "A step didn’t finish" : "Used a tool";
  }
  return tool.status === "failed" ? `Couldn’t use ${toolkitName(toolkit)}` : `Used ${toolkitName(toolkit)}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function str(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function readPlaybook(value: unknown): PlaybookRun | null {
  if (!isRecord(value) || typeof value.id !== "string") return null;
  const meeting = isRecord(value.meeting) && typeof value.meeting.id === "string" ? { id: value.meeting.id, title: str(value.meeting.title) ?? "" } : null;
  return {
    id: value.id,
    slug: str(value.slug) ?? "",
    name: str(value.name) ?? "",
    scope: value.scope === "meeting" ? "meeting" : "global",
    input: str(value.input) ?? "",
    meeting,
  };
}

const blocksOf = listOf(blockSchema);
const citationsOf = listOf(citationSchema);

/** A stored message (as the service lists it) as shown. */
export function fromStored(record: Record<string, unknown>): ChatMessage {
  const id = String(record.id);
  const role = record.role === "user" || record.role === "system" ? record.role : "assistant";
  const tools = Array.isArray(record.tool_calls) ? record.tool_calls : [];
  const metadata = isRecord(record.metadata) ? record.metadata : {};
  return {
    id,
    role,
    content: str(record.content) ?? "",
    createdAt: str(record.created_at),
    pending: false,
    playbook: readPlaybook(metadata.playbook),
    toolActivity: tools.filter(isRecord).map((t, index) => ({
      id: `${id}-tool-${index}`,
      toolkit: str(t.toolkit),
      name: str(t.name),
      label: str(t.label),
      status: t.status === "failed" ? "failed" : t.status === "started" ? "started" : "succeeded",
    })),
    blocks: blocksOf.parse(record.ui_blocks),
    statusLabel: null,
    sources: citationsOf.parse(record.citations ?? metadata.citations),
  };
}

export type SendErrorKind = "not-ready" | "discarded" | "other";

/** What a failed send shows, in order of precedence. */
export function sendErrorText(error: unknown, playbookRun: boolean): { text: string; kind: SendErrorKind } {
  const code = errorCode(error) ?? (error instanceof StreamError ? error.code : undefined);
  if (code === "meeting_not_ready") return { text: "This note is still being processed.", kind: "not-ready" };
  if (code === "meeting_discarded") {
    return { text: "This recording was set aside as a test or empty capture. Keep it to ask about it.", kind: "discarded" };
  }
  const status404 = error instanceof ApiError && error.status === 404;
  const message = error instanceof Error ? error.message : "";
  if (playbookRun && (code === "playbook_not_found" || (status404 && message === "Playbook not found"))) {
    return { text: "This playbook isn’t available any more. It may have been deleted or turned off.", kind: "other" };
  }
  if (code === "meeting_not_found" || (status404 && message === "Meeting not found")) {
    return { text: "That meeting isn’t available any more.", kind: "other" };
  }
  if (error instanceof StreamError) return { text: error.message || "Unknown error", kind: "other" };
  return { text: message.trim() !== "" ? message : "Failed to send message", kind: "other" };
}

/** The meeting a refusal names: `meeting_id` in its error object, else at the top of its body. */
export function failedMeetingId(failure: unknown): string | null {
  const body = (failure as { body?: unknown } | null)?.body;
  if (body === null || typeof body !== "object") return null;
  const { error, meeting_id: top } = body as { error?: unknown; meeting_id?: unknown };
  const nested = error !== null && typeof error === "object" ? (error as { meeting_id?: unknown }).meeting_id : undefined;
  if (typeof nested === "string" && nested !== "") return nested;
  return typeof top === "string" && top !== "" ? top : null;
}

/** An "error" message of the stream, as an error value. */
export class StreamError extends Error {
  constructor(
    message: string,
    readonly code?: string,
    readonly meetingId?: string,
  ) {
    super(message);
    this.name = "StreamError";
  }
}

/** Greeting of an empty chat by the hour of the day. */
export function dayPart(hour: number): "morning" | "afternoon" | "evening" {
  if (hour >= 5 && hour < 12) return "morning";
  if (hour >= 12 && hour < 17) return "afternoon";
  return "evening";
}

export const PROMPT_BY_PART = {
  morning: "What’s on your mind today?",
  afternoon: "What’s on your mind this afternoon?",
  evening: "What’s on your mind tonight?",
} as const;

function capitalised(word: string): string {
  return word === "" ? "" : word.charAt(0).toUpperCase() + word.slice(1);
}

/** The person's first name from the profile, else from the e-mail address; null without either. */
export function firstName(profile: Record<string, unknown> | null | undefined): string | null {
  if (!profile) return null;
  const fromName = (value: unknown) => (typeof value === "string" ? value.trim().split(/\s+/)[0] ?? "" : "");
  const names = [profile.name, profile.full_name, profile.display_name];
  const joined = [profile.first_name, profile.last_name].filter((v) => typeof v === "string" && v.trim() !== "").join(" ");
  for (const candidate of [...names, joined]) {
    const word = fromName(candidate);
    if (word !== "") return capitalised(word);
  }
  if (typeof profile.email === "string" && profile.email.includes("@")) {
    const local = profile.email.split("@")[0].split(/[._+-]/)[0].replace(/\d/g, "").toLowerCase();
    if (local !== "") return capitalised(local);
  }
  return null;
}

/** A chat's name: the person's own, else the service's title, else its creation date. */
export function chatName(session: { id: string; title?: unknown; created_at?: unknown }, localTitles: Record<string, string>): string {
  const local = localTitles[session.id];
  if (local && local.trim() !== "") return local;
  if (typeof session.title === "string" && session.title.trim() !== "") return session.title.trim();
  const created = typeof session.created_at === "string" ? new Date(session.created_at) : null;
  return created && !Number.isNaN(created.getTime()) ? `Chat ${created.toLocaleDateString()}` : "Chat";
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The history panel's group heading of a chat updated at `when`. */
export function historyGroup(when: string | null | undefined, now: Date, locale?: string): string {
  const date = when ? new Date(when) : null;
  if (!date || Number.isNaN(date.getTime())) return "Earlier";
  if (sameDay(date, now)) return "Today";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return "Yesterday";
  return date.toLocaleDateString(locale, {
    weekday: "long",
    month: "long",
    day: "numeric",
    ...(date.getFullYear() === now.getFullYear() ? {} : { year: "numeric" }),
  });
}

export interface HistoryEntry {
  id: string;
  name: string;
  when: string | null;
}

/** Chats grouped by day, newest groups first as listed, filtered by the search text. */
export function groupHistory(entries: HistoryEntry[], search: string, now: Date, locale?: string): Array<{ heading: string; chats: HistoryEntry[] }> {
  const needle = search.trim().toLowerCase();
  const groups: Array<{ heading: string; chats: HistoryEntry[] }> = [];
  const earlier: HistoryEntry[] = [];
  for (const entry of entries) {
    if (needle !== "" && !entry.name.toLowerCase().includes(needle)) continue;
    const heading = historyGroup(entry.when, now, locale);
    if (heading === "Earlier") {
      earlier.push(entry);
      continue;
    }
    const group = groups.find((g) => g.heading === heading);
    if (group) group.chats.push(entry);
    else groups.push({ heading, chats: [entry] });
  }
  if (earlier.length) groups.push({ heading: "Earlier", chats: earlier });
  return groups;
}

/** Composer text while dictating: the text from before, then every recognised piece. */
export function dictatedText(before: string, pieces: string[]): string {
  let spoken = "";
  for (const piece of pieces) {
    if (spoken === "" || /\s$/.test(spoken) || /^\s/.test(piece)) spoken += piece;
    else spoken += ` ${piece}`;
  }
  const joined = before === "" || /\s$/.test(before) || spoken === "" ? before + spoken : `${before} ${spoken}`;
  return joined.replace(/\s+/g, " ").trim();
}

export const DICTATION_ERRORS: Record<string, string | null> = {
  "no-speech": null,
  aborted: null,
  "not-allowed": "Tev can’t use your microphone. Allow microphone access to dictate.",
  "service-not-allowed": "Tev can’t use your microphone. Allow microphone access to dictate.",
  "audio-capture": "No microphone was found.",
  network: "Dictation needs an internet connection.",
  "language-not-supported": "Dictation isn’t available in your language yet.",
};

export function dictationErrorText(code: string): string | null {
  return code in DICTATION_ERRORS ? DICTATION_ERRORS[code] : "Dictation stopped. Try again.";
}

/** A run token made by the page: 16 lower-case hexadecimal characters from 8 random bytes. */
export function newRunToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
