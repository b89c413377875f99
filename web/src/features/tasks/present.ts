// How tasks and their runs read on screen: titles, states, the list's order and groups, run
// lines, ideas, and the texts of the service's refusals.
import { errorCode, errorField, messageOr, ApiError } from "../../lib/api/errors";
import type { ScheduledTask, TaskRun } from "../../lib/api/readers";
import { andList, type TaskField } from "./schedule";
import { isValidTimeZone } from "../../lib/zoned";

// -- Titles, states, colours -------------------------------------------------------------------

export { displayTitle } from "../../lib/taskTitle";
import { displayTitle } from "../../lib/taskTitle";

export type Accent = "amber" | "violet" | "sky" | "emerald" | "rose" | "slate";
const ACCENTS: Accent[] = ["amber", "violet", "sky", "emerald", "rose"];

export function taskAccent(task: Pick<ScheduledTask, "id" | "status">): Accent {
  if (task.status !== "active") return "slate";
  let h = 0;
  for (let i = 0; i < task.id.length; i++) h = (Math.imul(h, 31) + task.id.charCodeAt(i)) >>> 0;
  return ACCENTS[h % 5];
}

export function taskStatusLabel(task: Pick<ScheduledTask, "status" | "paused_reason">): string {
  if (task.status === "active") return "Active";
  if (task.status === "completed") return "Completed";
  return task.paused_reason === "auto_failures" ? "Paused after repeated failures" : "Paused";
}

export const AUTO_PAUSED_BANNER =
  "Tev stopped running this task after it failed several times in a row. Check the latest run, then resume it.";

/** "Results go here in Tasks, by email and as a notification on your iPhone." */
export function deliveryLine(task: Pick<ScheduledTask, "deliver_email" | "deliver_push">): string {
  const places = ["here in Tasks"];
  if (task.deliver_email) places.push("by email");
  if (task.deliver_push) places.push("as a notification on your iPhone");
  return `Results go ${andList(places)}.`;
}

// -- Times -------------------------------------------------------------------------------------

function time(value: string | null | undefined): number | null {
  if (!value) return null;
  const t = Date.parse(value);
  return Number.isNaN(t) ? null : t;
}

/** Weekday, month, day (year when not this year), hour and minute on the person's clock. */
export function formatWhen(ms: number, now: number = Date.now(), timeZone?: string): string {
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  return new Intl.DateTimeFormat(undefined, {
    weekday: "short",
    month: "short",
    day: "numeric",
    ...(sameYear ? {} : { year: "numeric" }),
    hour: "numeric",
    minute: "2-digit",
    ...(timeZone ? { timeZone } : {}),
  }).format(new Date(ms));
}

/**
 * A task's next and last run, read on the task's own clock: its schedule is written in that
 * zone's time, so "Weekdays at 8:10 AM · Next run …" names the same 8:10 wherever the device is.
 */
export function taskRunTimes(
  task: Pick<ScheduledTask, "status" | "next_run_at" | "last_run_at" | "timezone">,
  now: number,
): { next: string | null; last: string | null } {
  const zone = isValidTimeZone(task.timezone) ? task.timezone : undefined;
  const at = (value: string | null) => {
    const t = time(value);
    return t === null ? null : formatWhen(t, now, zone);
  };
  return { next: task.status === "active" ? at(task.next_run_at) : null, last: at(task.last_run_at) };
}

// -- The list ----------------------------------------------------------------------------------

function byTitle(a: ScheduledTask, b: ScheduledTask): number {
  return displayTitle(a).localeCompare(displayTitle(b));
}

function byNextRun(a: ScheduledTask, b: ScheduledTask): number {
  const x = time(a.next_run_at);
  const y = time(b.next_run_at);
  if (x !== null && y !== null && x !== y) return x - y;
  if (x === null && y !== null) return 1;
  if (y === null && x !== null) return -1;
  return byTitle(a, b);
}

function byLastActivity(a: ScheduledTask, b: ScheduledTask): number {
  const x = time(a.last_run_at) ?? time(a.updated_at) ?? 0;
  const y = time(b.last_run_at) ?? time(b.updated_at) ?? 0;
  return y - x || byTitle(a, b);
}

/** Upcoming: the active tasks by next run, those without one last by title. */
export function upcomingTasks(tasks: readonly ScheduledTask[]): ScheduledTask[] {
  return tasks.filter((t) => t.status === "active").sort(byNextRun);
}

export interface TaskGroup {
  key: "active" | "paused" | "completed";
  label: string;
  tasks: ScheduledTask[];
}

/** All: "Active" by next run, then "Paused" and "Completed" by their latest activity; empty groups left out. */
export function groupTasks(tasks: readonly ScheduledTask[]): TaskGroup[] {
  const groups: TaskGroup[] = [
    { key: "active", label: "Active", tasks: tasks.filter((t) => t.status === "active").sort(byNextRun) },
    { key: "paused", label: "Paused", tasks: tasks.filter((t) => t.status === "paused").sort(byLastActivity) },
    { key: "completed", label: "Completed", tasks: tasks.filter((t) => t.status === "completed").sort(byLastActivity) },
  ];
  return groups.filter((g) => g.tasks.length > 0);
}

// -- Runs --------------------------------------------------------------------------------------

export const RUN_STATUS_LABELS: Record<TaskRun["status"], string> = {
  queued: "Queued",
  running: "Running",
  succeeded: "Done",
  failed: "Failed",
  skipped: "Skipped",
};

/** Whole seconds: "45s", "3m", "3m 5s", "2h", "2h 10m". */
export function formatDuration(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    return s % 60 === 0 ? `${m}m` : `${m}m ${s % 60}s`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

export function runTimeLine(run: TaskRun, format: (ms: number) => string = (ms) => formatWhen(ms)): string {
  const at = time(run.started_at) ?? time(run.scheduled_for) ?? time(run.created_at);
  const when = at === null ? "" : format(at);
  if (run.status === "queued") return `Queued ${when}`.trim();
  if (run.status === "running") return `Started ${when}`.trim();
  if (run.status === "skipped") return `Due ${when}`.trim();
  const started = time(run.started_at);
  const finished = time(run.finished_at);
  const took = started !== null && finished !== null && finished >= started ? ` · took ${formatDuration((finished - started) / 1000)}` : "";
  return `Ran ${when}${took}`;
}

export function runSummary(run: TaskRun): string {
  switch (run.status) {
    case "queued":
      return "Waiting to start";
    case "running":
      return "Tev is working on it";
    case "succeeded": {
      const summary = (run.summary ?? "").replace(/\s+/g, " ").trim();
      return summary === "" ? "Finished" : summary;
    }
    case "failed":
      if (run.error === "deadline") return "It took too long, so Tev stopped it. It will try again on the next run.";
      if (run.error === "worker_busy") return "Tev was busy with another run of yours. It will try again on the next run.";
      return "Something went wrong while Tev was working on this. It will try again on the next run.";
    case "skipped":
      if (run.skip_reason === "missed_window") return "Missed while Tev was busy. The next run is still on.";
      if (run.skip_reason === "task_paused") return "Skipped: the task was paused.";
      if (run.skip_reason === "disabled") return "Skipped: Tasks were switched off for a while.";
      return "Skipped.";
  }
}

// -- Ideas -------------------------------------------------------------------------------------

export const IDEA_CATEGORIES = [
  "Morning & daily rhythm",
  "Weekly reviews & planning",
  "Share & sync",
  "Research & monitoring",
  "People & relationships",
  "Housekeeping",
];

/** Groups in the fixed order, then other categories as they come; names compared trimmed, lower-cased. */
export function groupIdeas<T extends { category: string }>(ideas: readonly T[]): Array<{ category: string; ideas: T[] }> {
  const norm = (c: string) => c.trim().toLowerCase();
  const groups: Array<{ category: string; ideas: T[] }> = [];
  for (const idea of ideas) {
    const group = groups.find((g) => norm(g.category) === norm(idea.category));
    if (group) group.ideas.push(idea);
    else groups.push({ category: idea.category.trim(), ideas: [idea] });
  }
  const rank = (c: string) => {
    const i = IDEA_CATEGORIES.findIndex((k) => norm(k) === norm(c));
    return i < 0 ? IDEA_CATEGORIES.length : i;
  };
  return groups.map((g, i) => ({ g, i })).sort((a, b) => rank(a.g.category) - rank(b.g.category) || a.i - b.i).map(({ g }) => g);
}

// -- Refusals ----------------------------------------------------------------------------------

/** "in a moment", "in a second", "in N seconds", or minutes and hours for longer waits. */
export function retryWhen(retryAfter: unknown): string {
  const seconds = typeof retryAfter === "number" ? retryAfter : typeof retryAfter === "string" ? Number(retryAfter) : NaN;
  if (!Number.isFinite(seconds) || seconds <= 0) return "in a moment";
  if (seconds < 60) {
    const n = Math.ceil(seconds);
    return n === 1 ? "in a second" : `in ${n} seconds`;
  }
  if (seconds < 90) return "in a minute";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `in ${minutes} minutes`;
  const hours = Math.round(minutes / 60);
  return hours === 1 ? "in an hour" : `in ${hours} hours`;
}

function toolkitsOf(error: unknown): string[] {
  const value = errorField(error, "toolkits");
  return Array.isArray(value) ? value.filter((t): t is string => typeof t === "string") : [];
}

/** The apps a "toolkit_not_connected" refusal names. */
export function missingToolkits(error: unknown): string[] {
  return errorCode(error) === "toolkit_not_connected" ? toolkitsOf(error) : [];
}

/** The text shown for a failed task call; null when nothing is to be shown. */
export function taskErrorText(error: unknown, fallback: string, appName: (toolkit: string) => string = (t) => t): string | null {
  const code = errorCode(error);
  const status = error instanceof ApiError ? error.status : 0;
  switch (code) {
    case "schedule_in_past":
      return status === 409
        ? "The time this task was set for has passed. Edit it to pick a new time, then resume it."
        : "That time has already passed. Pick a later time or day.";
    case "scheduled_task_completed":
      return "This task has already run. Edit it to pick a new time and it will run again.";
    case "run_not_queued":
      return "Tev couldn’t start this run just now. Try again in a moment.";
    case "rate_limited":
      return `You’re starting runs too quickly. Try again ${retryWhen(errorField(error, "retry_after"))}.`;
    case "scheduled_tasks_unavailable":
      return "Tasks aren’t available right now.";
    case "toolkit_not_connected": {
      const names = toolkitsOf(error).map(appName);
      if (names.length === 0) return messageOr(error, fallback);
      return names.length === 1
        ? `${names[0]} isn’t connected. Connect it in Settings, or take it off this task.`
        : `${andList(names)} aren’t connected. Connect them in Settings, or take them off this task.`;
    }
    default:
      return messageOr(error, fallback);
  }
}

/** The editor field a refusal belongs to, or null for the footer. */
export function errorFieldOf(error: unknown): TaskField | null {
  const code = errorCode(error);
  if (code === "toolkit_not_connected") return "toolkits";
  if (code === "schedule_in_past") return "date";
  if (!(error instanceof ApiError) || (error.status !== 400 && error.status !== 422)) return null;
  const message = error.message;
  const rules: Array<[RegExp, TaskField]> = [
    [/\binstructions?\b/i, "instructions"],
    [/\btitle\b/i, "title"],
    [/\btime ?zone\b/i, "timezone"],
    [/interval/i, "interval"],
    [/\bday[\s_]+of[\s_]+month\b/i, "dayOfMonth"],
    [/\b(date|past)\b/i, "date"],
  ];
  return rules.find(([re]) => re.test(message))?.[1] ?? null;
}

// -- Schedules in words ------------------------------------------------------------------------

export const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

/** A clock time on the person's 12- or 24-hour clock. */
export function clockTime(hour: number, minute: number): string {
  return new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }).format(new Date(2000, 0, 1, hour, minute));
}

function ordinal(n: number): string {
  const s = n % 100 >= 11 && n % 100 <= 13 ? "th" : ({ 1: "st", 2: "nd", 3: "rd" } as Record<number, string>)[n % 10] ?? "th";
  return `${n}${s}`;
}

export function describeSchedule(schedule: import("../../lib/api/readers").Schedule | null): string {
  if (schedule === null) return "No schedule";
  const at = clockTime(schedule.hour, schedule.minute);
  switch (schedule.preset) {
    case "once": {
      const [y, m, d] = schedule.date.split("-").map(Number);
      const day = new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric", year: "numeric" }).format(new Date(y, m - 1, d));
      return `Once, ${day} at ${at}`;
    }
    case "every_n_hours":
      return schedule.interval_hours === 1 ? `Every hour from ${at}` : `Every ${schedule.interval_hours} hours from ${at}`;
    case "daily":
      return `Every day at ${at}`;
    case "weekdays":
      return `Weekdays at ${at}`;
    case "weekly":
      return `Every ${WEEKDAYS[schedule.weekday]} at ${at}`;
    case "monthly":
      return `Monthly on the ${ordinal(schedule.day_of_month)} at ${at}`;
  }
}
