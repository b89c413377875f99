// To-dos: kinds, grouping and word search.
import { addDays, differenceInCalendarDays, startOfDay } from "date-fns";
import type { ActionItem } from "../../lib/api/readers";
import { dayFromKey, localDayKey, parseTime } from "../../lib/dates";

export const TODO_KINDS = ["email", "calendar", "messages", "tracker", "docs", "research", "plans", "other"] as const;
export type TodoKind = (typeof TODO_KINDS)[number];

export const KIND_LABELS: Record<TodoKind, string> = {
  email: "Email",
  calendar: "Calendar",
  messages: "Messages",
  tracker: "Tracker",
  docs: "Docs",
  research: "Research",
  plans: "Plans",
  other: "Other",
};

const BY_INTENT: Record<string, TodoKind> = {
  draft_email: "email",
  create_event: "calendar",
  send_message: "messages",
  create_task: "tracker",
  save_note: "docs",
  research: "research",
  break_down: "plans",
};

export function todoKind(item: Pick<ActionItem, "actions">): TodoKind {
  return BY_INTENT[item.actions[0]?.intent ?? ""] ?? "other";
}

/** The kinds present, in the fixed order. */
export function kindsPresent(items: readonly ActionItem[]): TodoKind[] {
  const present = new Set(items.map(todoKind));
  return TODO_KINDS.filter((k) => present.has(k));
}

/** Every word of the query occurs in description, assignee and meeting title together. */
export function matchesWords(item: ActionItem, query: string, meetingTitle: string | null): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const haystack = [item.description, item.assignee ?? "", meetingTitle ?? ""].join("\n").toLowerCase();
  return words.every((w) => haystack.includes(w));
}

/** The due date as a local day, or null when missing or not a real day. */
export function dueDay(item: Pick<ActionItem, "dueDate">): Date | null {
  const raw = item.dueDate;
  if (!raw) return null;
  const day = /^\d{4}-\d{2}-\d{2}$/.test(raw) ? dayFromKey(raw) : parseTime(raw);
  return day ? startOfDay(day) : null;
}

export type DueGroup = "Overdue" | "Today" | "Tomorrow" | "This week" | "Later" | "No date";
export const DUE_GROUPS: readonly DueGroup[] = ["Overdue", "Today", "Tomorrow", "This week", "Later", "No date"];

export function dueGroup(item: Pick<ActionItem, "dueDate">, now: Date): DueGroup {
  const day = dueDay(item);
  if (!day) return "No date";
  const diff = differenceInCalendarDays(day, now);
  if (diff < 0) return "Overdue";
  if (diff === 0) return "Today";
  if (diff === 1) return "Tomorrow";
  if (diff <= 7) return "This week";
  return "Later";
}

export interface TodoGroup<T> {
  key: string;
  /** For "added" groups: the local day ("yyyy-MM-dd"), null for undated. */
  day?: string | null;
  items: T[];
}

export function groupByDue<T extends ActionItem>(items: readonly T[], now: Date): TodoGroup<T>[] {
  const groups = new Map<DueGroup, T[]>();
  for (const item of items) {
    const g = dueGroup(item, now);
    groups.set(g, [...(groups.get(g) ?? []), item]);
  }
  return DUE_GROUPS.filter((g) => groups.has(g)).map((g) => ({ key: g, items: groups.get(g)! }));
}

/** Newest first, by the local day of creation; undated last. */
export function groupByAdded<T extends ActionItem>(items: readonly T[]): TodoGroup<T>[] {
  const dated = items
    .map((item) => ({ item, at: parseTime(item.createdAt) }))
    .sort((a, b) => (b.at?.getTime() ?? -Infinity) - (a.at?.getTime() ?? -Infinity));
  const groups: TodoGroup<T>[] = [];
  for (const { item, at } of dated) {
    const day = at ? localDayKey(at) : null;
    const last = groups.at(-1);
    if (last && last.day === day) last.items.push(item);
    else groups.push({ key: day ?? "undated", day, items: [item] });
  }
  return groups;
}

/** "Due 15 Dec" / "Was due 12 Dec" (open and overdue); nothing for done ones. */
export function dueText(item: Pick<ActionItem, "dueDate" | "status">, now: Date, locale?: string): string | null {
  if (item.status === "done") return null;
  const day = dueDay(item);
  if (!day) return null;
  const text = new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(day);
  return day < startOfDay(now) ? `Was due ${text}` : `Due ${text}`;
}

/** The "Ask Tev" request of a to-do without actions. */
export function askPrompt(item: Pick<ActionItem, "description" | "meetingId">): { q: string; send: true; note?: string } {
  const quoted = `"${item.description.trim()}"`;
  if (item.meetingId) {
    return { q: `Help me get this to-do done: ${quoted}. Use what was said in this conversation, and tell me the next step.`, send: true, note: item.meetingId };
  }
  return { q: `Help me get this to-do done: ${quoted}. Tell me the next step.`, send: true };
}

export { addDays };
