// The task editor's form: what it sends when a task is created or changed, when a schedule runs
// next, and the checks run before saving.
import type { Schedule, ScheduledTask } from "../../lib/api/readers";
import {
  addDays,
  daysInMonth,
  formatCivilDate,
  isValidTimeZone,
  parseCivilDate,
  weekdayOf,
  zonedParts,
  zonedToUtc,
  type CivilDate,
} from "../../lib/zoned";

export type Preset = Schedule["preset"];

export const PRESETS: ReadonlyArray<{ value: Preset; label: string; hint: string }> = [
  { value: "once", label: "Once", hint: "One time only" },
  { value: "every_n_hours", label: "Every N hours", hint: "At a steady interval" },
  { value: "daily", label: "Daily", hint: "Every day" },
  { value: "weekdays", label: "Weekdays", hint: "Monday to Friday" },
  { value: "weekly", label: "Weekly", hint: "Once a week" },
  { value: "monthly", label: "Monthly", hint: "Once a month" },
];

export const SHORTER_MONTHS_NOTE = "In shorter months it runs on the last day.";

/** The minutes the editor offers. */
export const MINUTES = [0, 15, 30, 45] as const;

/** The minutes to offer: a stored minute outside the usual four stays selectable as it is. */
export function minuteChoices(current: number): number[] {
  return (MINUTES as readonly number[]).includes(current) ? [...MINUTES] : [...MINUTES, current].sort((a, b) => a - b);
}

export interface TaskForm {
  title: string;
  instructions: string;
  preset: Preset;
  /** "once": an ISO calendar date, or "" when none is picked. */
  date: string;
  hour: number;
  minute: number;
  /** "every_n_hours": as typed. */
  intervalHours: string;
  weekday: number;
  /** "monthly": as typed. */
  dayOfMonth: string;
  timezone: string;
  toolkits: string[];
  deliverEmail: boolean;
  deliverPush: boolean;
}

export type TaskField = "instructions" | "date" | "interval" | "dayOfMonth" | "timezone" | "toolkits" | "title";

/** The fields in the order the editor shows them: the first one in error gets the focus. */
export const FIELD_ORDER: readonly TaskField[] = ["instructions", "date", "interval", "dayOfMonth", "timezone", "toolkits", "title"];

export function defaultForm(timezone: string): TaskForm {
  return {
    title: "",
    instructions: "",
    preset: "daily",
    date: "",
    hour: 9,
    minute: 0,
    intervalHours: "4",
    weekday: 1,
    dayOfMonth: "1",
    timezone,
    toolkits: [],
    deliverEmail: false,
    deliverPush: false,
  };
}

/** Fills the schedule part of a form from a stored schedule; nothing is rounded or moved. */
export function withSchedule(form: TaskForm, schedule: Schedule | null): TaskForm {
  if (schedule === null) return form;
  const next: TaskForm = { ...form, preset: schedule.preset, hour: schedule.hour, minute: schedule.minute };
  switch (schedule.preset) {
    case "once":
      next.date = schedule.date;
      break;
    case "every_n_hours":
      next.intervalHours = String(schedule.interval_hours);
      break;
    case "weekly":
      next.weekday = schedule.weekday;
      break;
    case "monthly":
      next.dayOfMonth = String(schedule.day_of_month);
      break;
  }
  return next;
}

export function formFromTask(task: ScheduledTask, fallbackZone: string): TaskForm {
  return withSchedule(
    {
      ...defaultForm(task.timezone || fallbackZone),
      title: task.title ?? "",
      instructions: task.instructions,
      toolkits: cleanToolkits(task.toolkits),
      deliverEmail: task.deliver_email,
      deliverPush: task.deliver_push,
    },
    task.schedule,
  );
}

/** A whole number typed in a field, or null. */
export function wholeNumber(text: string): number | null {
  const t = text.trim();
  return /^\d+$/.test(t) ? Number(t) : null;
}

/** The schedule object the service takes: preset, hour, minute, then the preset's own field. */
export function buildSchedule(form: Pick<TaskForm, "preset" | "date" | "hour" | "minute" | "intervalHours" | "weekday" | "dayOfMonth">): Schedule {
  const base = { hour: form.hour, minute: form.minute };
  switch (form.preset) {
    case "once":
      return { preset: "once", ...base, date: form.date };
    case "every_n_hours":
      return { preset: "every_n_hours", ...base, interval_hours: wholeNumber(form.intervalHours) ?? Number(form.intervalHours) };
    case "weekly":
      return { preset: "weekly", ...base, weekday: form.weekday };
    case "monthly":
      return { preset: "monthly", ...base, day_of_month: wholeNumber(form.dayOfMonth) ?? Number(form.dayOfMonth) };
    default:
      return { preset: form.preset, ...base };
  }
}

/** Apps trimmed, without blanks or repeats, sorted. */
export function cleanToolkits(toolkits: readonly string[]): string[] {
  return [...new Set(toolkits.map((t) => t.trim()).filter((t) => t !== ""))].sort();
}

export function createBody(form: TaskForm): Record<string, unknown> {
  const title = form.title.trim();
  return {
    ...(title !== "" ? { title } : {}),
    instructions: form.instructions.trim(),
    schedule: buildSchedule(form),
    timezone: form.timezone.trim(),
    toolkits: cleanToolkits(form.toolkits),
    deliver_email: form.deliverEmail,
    deliver_push: form.deliverPush,
  };
}

function sameSchedule(a: Schedule | null, b: Schedule | null): boolean {
  if (a === null || b === null) return a === b;
  // Both go through the one builder, so key order and field choice are the same.
  return JSON.stringify(buildSchedule(withSchedule(defaultForm("UTC"), a))) === JSON.stringify(buildSchedule(withSchedule(defaultForm("UTC"), b)));
}

/** True when the schedule or its zone differ from the stored task's. */
export function scheduleChanged(form: TaskForm, task: ScheduledTask): boolean {
  return !sameSchedule(buildSchedule(form), task.schedule) || form.timezone.trim() !== task.timezone;
}

/** Only what changed: `title` null when cleared, `schedule` and `timezone` always together. */
export function updateBody(form: TaskForm, task: ScheduledTask): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  const title = form.title.trim();
  if (title !== (task.title ?? "").trim()) body.title = title === "" ? null : title;
  const instructions = form.instructions.trim();
  if (instructions !== task.instructions.trim()) body.instructions = instructions;
  if (scheduleChanged(form, task)) {
    body.schedule = buildSchedule(form);
    body.timezone = form.timezone.trim();
  }
  const toolkits = cleanToolkits(form.toolkits);
  if (JSON.stringify(toolkits) !== JSON.stringify(cleanToolkits(task.toolkits))) body.toolkits = toolkits;
  if (form.deliverEmail !== task.deliver_email) body.deliver_email = form.deliverEmail;
  if (form.deliverPush !== task.deliver_push) body.deliver_push = form.deliverPush;
  return body;
}

// -- When a schedule runs next ----------------------------------------------------------------

/** The next instant (ms) after `now` at which the schedule runs, or null when it never will. */
export function nextOccurrence(schedule: Schedule, zone: string, now: number): number | null {
  if (!isValidTimeZone(zone)) return null;
  const today: CivilDate = zonedParts(now, zone);
  const at = (day: CivilDate, hour = schedule.hour) => zonedToUtc(day, hour, schedule.minute, zone);
  const firstDay = (accept: (day: CivilDate) => boolean, span: number) => {
    for (let i = 0; i <= span; i++) {
      const day = addDays(today, i);
      if (!accept(day)) continue;
      const t = at(day);
      if (t > now) return t;
    }
    return null;
  };
  switch (schedule.preset) {
    case "once": {
      const day = parseCivilDate(schedule.date);
      if (day === null) return null;
      const t = at(day);
      return t > now ? t : null;
    }
    case "daily":
      return firstDay(() => true, 1);
    case "weekdays":
      return firstDay((day) => weekdayOf(day) >= 1 && weekdayOf(day) <= 5, 7);
    case "weekly":
      return firstDay((day) => weekdayOf(day) === schedule.weekday, 7);
    case "monthly": {
      for (let i = 0; i <= 2; i++) {
        const m0 = today.m - 1 + i;
        const y = today.y + Math.floor(m0 / 12);
        const m = (m0 % 12) + 1;
        const t = at({ y, m, d: Math.min(schedule.day_of_month, daysInMonth(y, m)) });
        if (t > now) return t;
      }
      return null;
    }
    case "every_n_hours": {
      // The runs of a day start at the chosen time and repeat every N hours until midnight.
      const step = schedule.interval_hours;
      if (!Number.isInteger(step) || step < 1) return null;
      for (let i = 0; i <= 1; i++) {
        const day = addDays(today, i);
        for (let hour = schedule.hour; hour < 24; hour += step) {
          const t = at(day, hour);
          if (t > now) return t;
        }
      }
      return null;
    }
  }
}

/** The date proposed when the preset becomes "once": the next time the chosen clock time comes. */
export function proposedOnceDate(hour: number, minute: number, zone: string, now: number): string {
  const z = isValidTimeZone(zone) ? zone : "UTC";
  const today = zonedParts(now, z);
  const day = zonedToUtc(today, hour, minute, z) > now ? today : addDays(today, 1);
  return formatCivilDate(day);
}

// -- Placeholders ----------------------------------------------------------------------------

const PLACEHOLDER = /<([^<>\r\n]{1,60})>/g;

/** The distinct fill-in placeholders of an instruction, as written ("<client>"), in order. */
export function placeholders(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(PLACEHOLDER)) {
    const inner = match[1];
    if (inner.trim() !== inner || inner === "") continue;
    if (!found.includes(match[0])) found.push(match[0]);
  }
  return found;
}

/** Where the first placeholder lies, for selecting it. */
export function firstPlaceholderRange(text: string): [number, number] | null {
  for (const match of text.matchAll(PLACEHOLDER)) {
    if (match[1].trim() !== match[1]) continue;
    return [match.index, match.index + match[0].length];
  }
  return null;
}

export function andList(items: readonly string[]): string {
  return new Intl.ListFormat("en", { style: "long", type: "conjunction" }).format(items);
}

/** What the editor asks while the instructions hold placeholders; null without any. */
export function placeholderPrompt(instructions: string): string | null {
  const found = placeholders(instructions);
  return found.length > 0 ? `Fill in ${andList(found)} before you schedule it.` : null;
}

// -- Checks ----------------------------------------------------------------------------------

export const INSTRUCTIONS_MAX = 8000;
export const TITLE_MAX = 80;

export type TaskErrors = Partial<Record<TaskField, string>>;

/**
 * The editor's checks. The past-time check runs only when the schedule or zone differ from the
 * stored task's, so a title edit never trips over a one-time task that already ran.
 */
export function validateTaskForm(form: TaskForm, options: { stored?: ScheduledTask | null; now: number }): TaskErrors {
  const errors: TaskErrors = {};
  const instructions = form.instructions.trim();
  if (instructions === "") errors.instructions = "Tell Tev what to do.";
  else if (instructions.length > INSTRUCTIONS_MAX) errors.instructions = "Instructions must be 8,000 characters or fewer.";
  else {
    const prompt = placeholderPrompt(instructions);
    if (prompt) errors.instructions = prompt;
  }
  if (form.title.trim().length > TITLE_MAX) errors.title = "Title must be 80 characters or fewer.";
  const zone = form.timezone.trim();
  const zoneOk = isValidTimeZone(zone);
  if (!zoneOk) errors.timezone = "Choose a valid timezone.";
  if (form.preset === "once") {
    const day = form.date.trim() === "" ? undefined : parseCivilDate(form.date.trim());
    if (day === undefined) errors.date = "Pick a day.";
    else if (day === null) errors.date = "Pick a real day.";
    else if (zoneOk && (!options.stored || scheduleChanged(form, options.stored))) {
      if (zonedToUtc(day, form.hour, form.minute, zone) <= options.now) {
        errors.date = "That time has already passed. Pick a later time or day.";
      }
    }
  }
  if (form.preset === "every_n_hours") {
    const n = wholeNumber(form.intervalHours);
    if (n === null || n < 1 || n > 24) errors.interval = "Choose between 1 and 24 hours.";
  }
  if (form.preset === "monthly") {
    const n = wholeNumber(form.dayOfMonth);
    if (n === null || n < 1 || n > 31) errors.dayOfMonth = "Choose a day from 1 to 31.";
  }
  return errors;
}

export function firstErrorField(errors: TaskErrors): TaskField | null {
  return FIELD_ORDER.find((f) => errors[f] !== undefined) ?? null;
}

/** The note under "On the" for days that some months lack. */
export function monthlyNote(form: Pick<TaskForm, "preset" | "dayOfMonth">): string | null {
  const n = wholeNumber(form.dayOfMonth);
  return form.preset === "monthly" && n !== null && n >= 29 && n <= 31 ? SHORTER_MONTHS_NOTE : null;
}
