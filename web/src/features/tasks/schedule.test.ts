import { describe, expect, it } from "vitest";
import { scheduledTaskSchema, type Schedule } from "../../lib/api/readers";
import {
  buildSchedule,
  createBody,
  defaultForm,
  formFromTask,
  minuteChoices,
  monthlyNote,
  nextOccurrence,
  placeholders,
  placeholderPrompt,
  proposedOnceDate,
  updateBody,
  validateTaskForm,
  type TaskForm,
} from "./schedule";
import { zonedToUtc } from "../../lib/zoned";

const stored = (fields: Record<string, unknown>) =>
  scheduledTaskSchema.parse({
    id: "t1",
    title: "Morning brief",
    instructions: "Brief me on today's meetings.",
    schedule: { preset: "daily", hour: 8, minute: 10 },
    timezone: "Europe/Berlin",
    status: "active",
    toolkits: ["slack", "google_calendar"],
    deliver_email: true,
    ...fields,
  });

const form = (fields: Partial<TaskForm> = {}): TaskForm => ({ ...defaultForm("Europe/Berlin"), instructions: "Do it", ...fields });

describe("the schedule body", () => {
  it.each<[string, Partial<TaskForm>, Schedule]>([
    ["once", { preset: "once", date: "2027-03-01", hour: 7, minute: 30 }, { preset: "once", hour: 7, minute: 30, date: "2027-03-01" }],
    ["every N hours", { preset: "every_n_hours", intervalHours: " 6 ", hour: 8, minute: 0 }, { preset: "every_n_hours", hour: 8, minute: 0, interval_hours: 6 }],
    ["daily", { preset: "daily", hour: 9, minute: 15, weekday: 3, date: "2027-01-01" }, { preset: "daily", hour: 9, minute: 15 }],
    ["weekdays", { preset: "weekdays", hour: 9, minute: 45 }, { preset: "weekdays", hour: 9, minute: 45 }],
    ["weekly", { preset: "weekly", weekday: 0, hour: 18, minute: 0 }, { preset: "weekly", hour: 18, minute: 0, weekday: 0 }],
    ["monthly", { preset: "monthly", dayOfMonth: "31", hour: 6, minute: 0 }, { preset: "monthly", hour: 6, minute: 0, day_of_month: 31 }],
  ])("%s holds only its own fields, in order", (_name, fields, expected) => {
    const schedule = buildSchedule(form(fields));
    expect(schedule).toEqual(expected);
    expect(Object.keys(schedule)).toEqual(Object.keys(expected));
  });

  it("creates with trimmed texts, sorted unique apps, and no blank title", () => {
    const body = createBody(form({ title: "  ", instructions: " Brief me \n", toolkits: [" slack", "asana", "slack", ""] }));
    expect(body).toEqual({
      instructions: "Brief me",
      schedule: { preset: "daily", hour: 9, minute: 0 },
      timezone: "Europe/Berlin",
      toolkits: ["asana", "slack"],
      deliver_email: false,
      deliver_push: false,
    });
    expect(createBody(form({ title: " Brief " })).title).toBe("Brief");
  });
});

describe("the diff of an edit", () => {
  it("keeps a stored minute outside the offered ones and offers it", () => {
    const f = formFromTask(stored({}), "UTC");
    expect(f.minute).toBe(10);
    expect(minuteChoices(f.minute)).toEqual([0, 10, 15, 30, 45]);
    expect(minuteChoices(30)).toEqual([0, 15, 30, 45]);
  });

  it.each<[string, (f: TaskForm) => TaskForm, Record<string, unknown>]>([
    ["nothing changed", (f) => f, {}],
    ["title only, on a task with an odd minute", (f) => ({ ...f, title: "Brief" }), { title: "Brief" }],
    ["title cleared", (f) => ({ ...f, title: "  " }), { title: null }],
    ["apps reordered only", (f) => ({ ...f, toolkits: ["slack", "google_calendar"] }), {}],
    ["minute only", (f) => ({ ...f, minute: 15 }), { schedule: { preset: "daily", hour: 8, minute: 15 }, timezone: "Europe/Berlin" }],
    ["zone only", (f) => ({ ...f, timezone: "Asia/Tokyo" }), { schedule: { preset: "daily", hour: 8, minute: 10 }, timezone: "Asia/Tokyo" }],
    ["delivery", (f) => ({ ...f, deliverEmail: false, deliverPush: true }), { deliver_email: false, deliver_push: true }],
    ["instructions trimmed equal", (f) => ({ ...f, instructions: " Brief me on today's meetings. " }), {}],
  ])("%s", (_name, change, expected) => {
    const task = stored({});
    expect(updateBody(change(formFromTask(task, "UTC")), task)).toEqual(expected);
  });

  it("a title edit of a one-time task whose time has passed is not refused", () => {
    const task = stored({ schedule: { preset: "once", date: "2026-01-05", hour: 9, minute: 0 }, status: "completed" });
    const now = Date.parse("2026-06-01T00:00:00Z");
    const edited = { ...formFromTask(task, "UTC"), title: "New" };
    expect(validateTaskForm(edited, { stored: task, now })).toEqual({});
    expect(validateTaskForm({ ...edited, hour: 10 }, { stored: task, now }).date).toBe("That time has already passed. Pick a later time or day.");
    expect(validateTaskForm(edited, { now }).date).toBe("That time has already passed. Pick a later time or day.");
  });
});

describe("the next occurrence", () => {
  const at = (iso: string) => Date.parse(iso);
  it.each<[string, Schedule, string, string, string | null]>([
    // Berlin moves from +1 to +2 at 01:00 UTC on 29 March 2026.
    ["daily across the spring change", { preset: "daily", hour: 9, minute: 0 }, "Europe/Berlin", "2026-03-28T09:00:00Z", "2026-03-29T07:00:00Z"],
    ["daily before the change", { preset: "daily", hour: 9, minute: 0 }, "Europe/Berlin", "2026-03-28T07:30:00Z", "2026-03-28T08:00:00Z"],
    ["a time the clock skips moves on by the jump", { preset: "daily", hour: 2, minute: 30 }, "Europe/Berlin", "2026-03-28T12:00:00Z", "2026-03-29T01:30:00Z"],
    // New York goes back from -4 to -5 on 1 November 2026; 01:30 happens twice: the first counts.
    ["a time that happens twice runs at the first", { preset: "daily", hour: 1, minute: 30 }, "America/New_York", "2026-10-31T12:00:00Z", "2026-11-01T05:30:00Z"],
    ["monthly on day 31 in February", { preset: "monthly", day_of_month: 31, hour: 9, minute: 0 }, "UTC", "2026-02-01T00:00:00Z", "2026-02-28T09:00:00Z"],
    ["monthly on day 31 in a leap February", { preset: "monthly", day_of_month: 31, hour: 9, minute: 0 }, "UTC", "2028-02-01T00:00:00Z", "2028-02-29T09:00:00Z"],
    ["monthly on day 31 after this month's run", { preset: "monthly", day_of_month: 31, hour: 9, minute: 0 }, "UTC", "2026-03-31T10:00:00Z", "2026-04-30T09:00:00Z"],
    ["monthly on day 31 over the year's end", { preset: "monthly", day_of_month: 31, hour: 9, minute: 0 }, "UTC", "2026-12-31T10:00:00Z", "2027-01-31T09:00:00Z"],
    ["weekdays skip the weekend", { preset: "weekdays", hour: 8, minute: 0 }, "UTC", "2026-12-18T09:00:00Z", "2026-12-21T08:00:00Z"],
    ["weekly on Sunday", { preset: "weekly", weekday: 0, hour: 18, minute: 0 }, "UTC", "2026-12-14T00:00:00Z", "2026-12-20T18:00:00Z"],
    ["every 5 hours from 8 restarts each day", { preset: "every_n_hours", interval_hours: 5, hour: 8, minute: 0 }, "UTC", "2026-12-14T23:30:00Z", "2026-12-15T08:00:00Z"],
    ["every 5 hours, later that day", { preset: "every_n_hours", interval_hours: 5, hour: 8, minute: 0 }, "UTC", "2026-12-14T13:01:00Z", "2026-12-14T18:00:00Z"],
    ["once in the zone's own day", { preset: "once", date: "2026-12-15", hour: 0, minute: 30 }, "Asia/Tokyo", "2026-12-14T12:00:00Z", "2026-12-14T15:30:00Z"],
    ["once, passed", { preset: "once", date: "2026-12-15", hour: 0, minute: 30 }, "Asia/Tokyo", "2026-12-14T16:00:00Z", null],
  ])("%s", (_name, schedule, zone, now, expected) => {
    const next = nextOccurrence(schedule, zone, at(now));
    expect(next === null ? null : new Date(next).toISOString()).toBe(expected === null ? null : new Date(expected).toISOString());
  });

  it("proposes today or tomorrow in the chosen zone for a one-time task", () => {
    const now = Date.parse("2026-12-14T22:00:00Z"); // 07:00 on the 15th in Tokyo
    expect(proposedOnceDate(9, 0, "Asia/Tokyo", now)).toBe("2026-12-15");
    expect(proposedOnceDate(6, 0, "Asia/Tokyo", now)).toBe("2026-12-16");
    expect(zonedToUtc({ y: 2026, m: 12, d: 16 }, 6, 0, "Asia/Tokyo")).toBe(Date.parse("2026-12-15T21:00:00Z"));
  });
});

describe("the editor's checks", () => {
  const now = Date.parse("2026-12-14T12:00:00Z");
  it.each<[string, Partial<TaskForm>, Record<string, string>]>([
    ["no instructions", { instructions: "   " }, { instructions: "Tell Tev what to do." }],
    ["too long instructions", { instructions: "x".repeat(8001) }, { instructions: "Instructions must be 8,000 characters or fewer." }],
    ["long title", { title: "t".repeat(81) }, { title: "Title must be 80 characters or fewer." }],
    ["unknown zone", { timezone: "Mars/Olympus" }, { timezone: "Choose a valid timezone." }],
    ["once without a day", { preset: "once", date: "" }, { date: "Pick a day." }],
    ["once on 30 February", { preset: "once", date: "2027-02-30" }, { date: "Pick a real day." }],
    ["once in the past", { preset: "once", date: "2026-12-14", hour: 12, minute: 0 }, { date: "That time has already passed. Pick a later time or day." }],
    ["once later today in the zone", { preset: "once", date: "2026-12-14", hour: 14, minute: 0 }, {}],
    ["interval of 25", { preset: "every_n_hours", intervalHours: "25" }, { interval: "Choose between 1 and 24 hours." }],
    ["interval of 2.5", { preset: "every_n_hours", intervalHours: "2.5" }, { interval: "Choose between 1 and 24 hours." }],
    ["day 0", { preset: "monthly", dayOfMonth: "0" }, { dayOfMonth: "Choose a day from 1 to 31." }],
    ["two placeholders", { instructions: "Email <client> about <topic> and <client>" }, { instructions: "Fill in <client> and <topic> before you schedule it." }],
  ])("%s", (_name, fields, expected) => {
    expect(validateTaskForm(form(fields), { now })).toEqual(expected);
  });

  it("reads placeholders only with no space at their ends and no line breaks", () => {
    expect(placeholders("Ask <a b> and < x> and <y >, <li\nne>, <>")).toEqual(["<a b>"]);
    expect(placeholderPrompt("Brief <a> on <b> with <c>")).toBe("Fill in <a>, <b>, and <c> before you schedule it.");
    expect(placeholderPrompt("Brief me on < a >")).toBeNull();
  });

  it("notes shorter months only for days 29 to 31", () => {
    expect(monthlyNote({ preset: "monthly", dayOfMonth: "31" })).toBe("In shorter months it runs on the last day.");
    expect(monthlyNote({ preset: "monthly", dayOfMonth: "28" })).toBeNull();
  });
});
