// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { ApiError } from "../../lib/api/errors";
import { scheduledTaskSchema, taskRunSchema } from "../../lib/api/readers";
import {
  displayTitle,
  errorFieldOf,
  formatDuration,
  groupIdeas,
  groupTasks,
  retryWhen,
  runSummary,
  runTimeLine,
  taskAccent,
  taskErrorText,
  taskRunTimes,
  taskStatusLabel,
  upcomingTasks,
} from "./present";

const task = (fields: Record<string, unknown>) => scheduledTaskSchema.parse({ id: "t", instructions: "", ...fields });
const run = (fields: Record<string, unknown>) => taskRunSchema.parse({ id: "r", status: "succeeded", ...fields });

describe("display title", () => {
  it.each([
    ["the trimmed title", { title: "  Brief  ", instructions: "x" }, "Brief"],
    ["the first non-blank line", { title: " ", instructions: "\n  \n  Check the inbox \nmore" }, "Check the inbox"],
    ["nothing at all", { title: null, instructions: " \n " }, "Untitled task"],
    [
      "a long line cut at a word, punctuation dropped",
      { instructions: "Every weekday morning, brief me on the meetings I have; today and what we said" },
      "Every weekday morning, brief me on the meetings I have…",
    ],
    ["a long line without spaces", { instructions: "x".repeat(70) }, "x".repeat(59) + "…"],
  ])("%s", (_name, fields, expected) => {
    const title = displayTitle(task(fields));
    expect(title).toBe(expected);
    expect(title.length).toBeLessThanOrEqual(60);
  });
});

describe("task state", () => {
  it("labels paused tasks by their reason and colours only active ones", () => {
    expect(taskStatusLabel(task({ status: "paused", paused_reason: "auto_failures" }))).toBe("Paused after repeated failures");
    expect(taskStatusLabel(task({ status: "paused", paused_reason: "other" }))).toBe("Paused");
    expect(taskAccent(task({ id: "abc", status: "paused" }))).toBe("slate");
    // "abc": ((97 × 31 + 98) × 31 + 99) = 96354; 96354 mod 5 = 4.
    expect(taskAccent(task({ id: "abc", status: "active" }))).toBe("rose");
    // Long ids wrap as unsigned 32-bit numbers and never go negative.
    expect(["amber", "violet", "sky", "emerald", "rose"]).toContain(taskAccent(task({ id: "z".repeat(40), status: "active" })));
  });

  it("orders upcoming by next run with unscheduled ones last, and groups all", () => {
    const tasks = [
      task({ id: "a", title: "B late", status: "active", next_run_at: "2026-12-20T00:00:00Z" }),
      task({ id: "b", title: "Z none", status: "active" }),
      task({ id: "c", title: "A soon", status: "active", next_run_at: "2026-12-15T00:00:00Z" }),
      task({ id: "d", title: "A none", status: "active" }),
      task({ id: "e", title: "P old", status: "paused", updated_at: "2026-01-01T00:00:00Z" }),
      task({ id: "f", title: "P ran", status: "paused", last_run_at: "2026-06-01T00:00:00Z", updated_at: "2025-01-01T00:00:00Z" }),
      task({ id: "g", title: "Done", status: "completed" }),
    ];
    expect(upcomingTasks(tasks).map((t) => t.id)).toEqual(["c", "a", "d", "b"]);
    expect(groupTasks(tasks).map((g) => [g.label, g.tasks.map((t) => t.id)])).toEqual([
      ["Active", ["c", "a", "d", "b"]],
      ["Paused", ["f", "e"]],
      ["Completed", ["g"]],
    ]);
  });
});

describe("runs", () => {
  it.each([
    [59, "59s"],
    [60, "1m"],
    [125, "2m 5s"],
    [3600, "1h"],
    [3600 * 2 + 60 * 10 + 59, "2h 10m"],
  ])("%i seconds read %s", (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });

  const fmt = (ms: number) => new Date(ms).toISOString().slice(11, 16);
  it.each([
    [{ status: "queued", created_at: "2026-01-01T08:00:00Z" }, "Queued 08:00", "Waiting to start"],
    [{ status: "running", started_at: "2026-01-01T08:01:00Z", scheduled_for: "2026-01-01T08:00:00Z" }, "Started 08:01", "Tev is working on it"],
    [{ status: "skipped", scheduled_for: "2026-01-01T08:00:00Z", skip_reason: "missed_window" }, "Due 08:00", "Missed while Tev was busy. The next run is still on."],
    [{ status: "skipped", skip_reason: "whatever" }, "Due", "Skipped."],
    [
      { status: "succeeded", started_at: "2026-01-01T08:00:00Z", finished_at: "2026-01-01T08:03:05Z", summary: " Three\n  meetings today " },
      "Ran 08:00 · took 3m 5s",
      "Three meetings today",
    ],
    [{ status: "succeeded", started_at: "2026-01-01T08:00:00Z", summary: "  " }, "Ran 08:00", "Finished"],
    [{ status: "failed", started_at: "2026-01-01T08:00:00Z", finished_at: "2026-01-01T08:00:30Z", error: "deadline" }, "Ran 08:00 · took 30s", "It took too long, so Tev stopped it. It will try again on the next run."],
    [{ status: "failed", error: "boom" }, "Ran ", "Something went wrong while Tev was working on this. It will try again on the next run."],
  ])("%o", (fields, line, summary) => {
    const r = run(fields);
    expect(runTimeLine(r, fmt)).toBe(line);
    expect(runSummary(r)).toBe(summary);
  });
});

describe("ideas", () => {
  it("groups in the fixed order, matching names loosely, others after", () => {
    const groups = groupIdeas([
      { id: "1", category: "Other stuff" },
      { id: "2", category: " housekeeping " },
      { id: "3", category: "Morning & daily rhythm" },
      { id: "4", category: "Housekeeping" },
    ]);
    expect(groups.map((g) => [g.category, g.ideas.map((i) => i.id)])).toEqual([
      ["Morning & daily rhythm", ["3"]],
      ["housekeeping", ["2", "4"]],
      ["Other stuff", ["1"]],
    ]);
  });
});

describe("refusals", () => {
  const refusal = (status: number, code: string | undefined, extra: Record<string, unknown> = {}, message = "Refused") =>
    new ApiError(message, status, { error: { message, code, ...extra } }, code);

  it.each([
    [refusal(409, "schedule_in_past"), "The time this task was set for has passed. Edit it to pick a new time, then resume it."],
    [refusal(422, "schedule_in_past"), "That time has already passed. Pick a later time or day."],
    [refusal(429, "rate_limited", { retry_after: 0 }), "You’re starting runs too quickly. Try again in a moment."],
    [refusal(429, "rate_limited", { retry_after: 1 }), "You’re starting runs too quickly. Try again in a second."],
    [refusal(429, "rate_limited", { retry_after: 12.2 }), "You’re starting runs too quickly. Try again in 13 seconds."],
    [refusal(429, "rate_limited", { retry_after: 600 }), "You’re starting runs too quickly. Try again in 10 minutes."],
    [refusal(400, "toolkit_not_connected", { toolkits: ["slack"] }), "Slack isn’t connected. Connect it in Settings, or take it off this task."],
    [refusal(400, "toolkit_not_connected", { toolkits: ["slack", "notion"] }), "Slack and Notion aren’t connected. Connect them in Settings, or take them off this task."],
    [refusal(500, undefined, {}, ""), "Could not start the task."],
  ])("%s", (error, text) => {
    expect(taskErrorText(error, "Could not start the task.", (t) => t[0].toUpperCase() + t.slice(1))).toBe(text);
  });

  it("retry waits of 90 seconds and more read in minutes and hours", () => {
    expect([89, 90, 3570, 3600 * 1.4, 7200].map(retryWhen)).toEqual(["in a minute", "in 2 minutes", "in an hour", "in an hour", "in 2 hours"]);
  });

  it.each([
    [refusal(422, undefined, {}, "Instructions are too long"), "instructions"],
    [refusal(400, undefined, {}, "Bad title for task"), "title"],
    [refusal(400, undefined, {}, "Unknown time zone"), "timezone"],
    [refusal(400, undefined, {}, "invalid timezone"), "timezone"],
    [refusal(400, undefined, {}, "interval_hours out of range"), "interval"],
    [refusal(400, undefined, {}, "bad day_of_month"), "dayOfMonth"],
    [refusal(400, undefined, {}, "That date is in the past"), "date"],
    [refusal(400, undefined, {}, "Something else"), null],
    [refusal(500, undefined, {}, "bad title"), null],
    [refusal(409, "toolkit_not_connected"), "toolkits"],
  ])("%s goes to %s", (error, field) => {
    expect(errorFieldOf(error)).toBe(field);
  });
});

describe("a task's run times", () => {
  // Zones far from any test machine's own, so a time read on the device's clock would differ.
  const now = Date.parse("2026-12-15T03:00:00Z");
  it.each([
    ["east of UTC", "Pacific/Kiritimati", "2026-12-15T18:10:00Z", "8:10"],
    ["west of UTC", "Pacific/Pago_Pago", "2026-12-16T19:10:00Z", "8:10"],
    ["a half-hour zone", "Asia/Kolkata", "2026-12-16T02:40:00Z", "8:10"],
  ])("read on the task's clock, %s, as its schedule is", (_, timezone, nextRun, clock) => {
    const t = task({ status: "active", timezone, schedule: { preset: "weekdays", hour: 8, minute: 10 }, next_run_at: nextRun, last_run_at: nextRun });
    const { next, last } = taskRunTimes(t, now);
    expect(next).toContain(clock);
    expect(last).toContain(clock);
  });

  it("reads an unknown zone on the device's clock, and gives no next run unless the task is active", () => {
    const at = "2026-12-16T13:10:00Z";
    const device = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }).format(new Date(at));
    expect(taskRunTimes(task({ status: "active", timezone: "Mars/Olympus", next_run_at: at }), now).next).toContain(device);
    expect(taskRunTimes(task({ status: "paused", timezone: "UTC", next_run_at: at, last_run_at: null }), now)).toEqual({ next: null, last: null });
  });
});
