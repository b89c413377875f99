// Scheduled tasks against the fake service: the list, run now with its notice over the socket,
// pause and resume, the editor's body and checks, and a task's runs.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { installFakeShell } from "./harness";
import { control, env, newPage } from "./setup";

async function open(path: string): Promise<{ page: Page; errors: string[] }> {
  const shell = new AccountShell(control);
  await shell.signIn();
  const opened = await newPage();
  await installFakeShell(opened.page, shell.handle);
  await opened.page.goto(env.origin + path);
  return opened;
}

const fake = (path: string, body: unknown) => control.call("POST", path, body);
const row = (page: Page, title: string) => page.getByRole("listitem").filter({ has: page.getByRole("link", { name: new RegExp(title) }) });

describe("tasks", () => {
  it("lists upcoming tasks, groups all of them, and filters by status", async () => {
    const { page, errors } = await open("/tasks");
    const upcoming = page.getByRole("list", { name: "Upcoming tasks" });
    await upcoming.getByText("Morning brief").waitFor({ timeout: 15_000 });
    // A task without a title is shown by the start of its instructions.
    await upcoming.getByText("Sum up this week's decisions and open questions across all…").waitFor();
    expect(await upcoming.getByText("Sync notes to Notion").count()).toBe(0);

    await page.getByRole("radio", { name: "All" }).click();
    await page.getByRole("region", { name: "Paused" }).getByText("Sync notes to Notion").waitFor();
    await page.getByRole("region", { name: "Paused" }).getByText("Paused after repeated failures").waitFor();
    await page.getByRole("region", { name: "Completed" }).getByText("Board prep").waitFor();

    await page.getByRole("button", { name: "Filter" }).click();
    await page.getByRole("menuitem", { name: "Completed" }).click();
    await page.getByRole("region", { name: "Completed" }).waitFor();
    expect((await control.requests("/scheduled-tasks", "GET")).some((r) => r.query.status === "completed")).toBe(true);
    expect(errors).toEqual([]);
  });

  it("runs a task now and shows its finished run through the socket, with View opening the run", async () => {
    await fake("/__fake-tasks/config", { step_ms: 800 });
    const { page, errors } = await open("/tasks");
    await row(page, "Morning brief").getByRole("button", { name: "Run now: Morning brief" }).click();
    await page.getByText("Running “Morning brief” now").waitFor();
    await page.getByText("You’ll get a note here when it finishes.").waitFor();
    await page.getByText("“Morning brief” finished").waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "View" }).click();
    await page.waitForURL(/\/tasks\/task-brief\?run=/);
    await page.getByRole("dialog").getByText("First finding").waitFor();
    expect(errors).toEqual([]);
  });

  it("a failed run's notice names the task; a run open on screen gets no View", async () => {
    await fake("/__fake-tasks/config", { auto_runs: false });
    const { page } = await open("/tasks/task-brief?run=run-brief-1");
    await page.getByRole("dialog").getByText("10:00 Design review").waitFor({ timeout: 15_000 });
    await control.emit("task_run_completed", { task_id: "task-brief", run_id: "run-brief-1", status: "failed" });
    await page.getByText("“Morning brief” didn’t finish").waitFor();
    expect(await page.getByRole("button", { name: "View" }).count()).toBe(0);
  });

  it("pauses and resumes a task", async () => {
    const { page } = await open("/tasks?view=all");
    const active = page.getByRole("region", { name: "Active" });
    await active.getByRole("button", { name: "Pause: Morning brief" }).click({ timeout: 15_000 });
    await page.getByText("Paused “Morning brief”.").waitFor();
    const paused = page.getByRole("region", { name: "Paused" });
    await paused.getByRole("button", { name: "Resume: Morning brief" }).click();
    await page.getByText("Resumed “Morning brief”.").waitFor();
    await active.getByRole("button", { name: "Pause: Morning brief" }).waitFor();
    expect((await control.requests("/scheduled-tasks/task-brief/pause", "POST")).length).toBe(1);
    expect((await control.requests("/scheduled-tasks/task-brief/resume", "POST")).length).toBe(1);
  });

  it("a title-only edit keeps the odd stored minute and sends only the title", async () => {
    const { page, errors } = await open("/tasks/task-brief/edit");
    const minute = page.getByRole("combobox", { name: "Minute" });
    await minute.waitFor({ timeout: 15_000 });
    expect(await minute.inputValue()).toBe("10");
    await page.getByLabel("Title").fill("Daily brief");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.waitForURL(/\/tasks\/task-brief$/);
    const [patch] = await control.requests("/scheduled-tasks/task-brief", "PATCH");
    expect(patch.body).toEqual({ title: "Daily brief" });
    await page.getByRole("heading", { name: "Daily brief" }).waitFor();
    expect(errors).toEqual([]);
  });

  it("refuses a past one-time task and a 25-hour interval before sending, then schedules a new task", async () => {
    const { page } = await open("/tasks/new");
    await page.getByPlaceholder("e.g. Every weekday morning").fill("Check the <client> inbox");
    // Asked for as soon as it is there, before any attempt to save.
    await page.getByText("Fill in <client> before you schedule it.").waitFor();
    await page.getByText("One time only").click();
    await page.getByLabel("Day", { exact: true }).fill("2020-01-01");
    await page.getByRole("button", { name: "Schedule task" }).click();
    await page.getByText("Fill in <client> before you schedule it.").waitFor();
    await page.getByText("That time has already passed. Pick a later time or day.").waitFor();
    await page.getByRole("button", { name: "2 issues to fix before saving" }).waitFor();

    await page.getByPlaceholder("e.g. Every weekday morning").fill("Check the support inbox");
    await page.getByText("At a steady interval").click();
    await page.getByLabel("Repeat every").fill("25");
    await page.getByRole("button", { name: "Schedule task" }).click();
    await page.getByText("Choose between 1 and 24 hours.").waitFor();
    expect(await control.requests("/scheduled-tasks", "POST")).toEqual([]);

    await page.getByLabel("Repeat every").fill("6");
    await page.getByLabel("Timezone").fill("Europe/Berlin");
    await page.getByRole("button", { name: "Schedule task" }).click();
    await page.waitForURL(/\/tasks\/[0-9a-f-]{36}$/);
    const [create] = await control.requests("/scheduled-tasks", "POST");
    expect(create.body).toEqual({
      instructions: "Check the support inbox",
      schedule: { preset: "every_n_hours", hour: 9, minute: 0, interval_hours: 6 },
      timezone: "Europe/Berlin",
      toolkits: [],
      deliver_email: false,
      deliver_push: false,
    });
    await page.getByText("No runs yet. The first one will show up here.").waitFor();
  });

  it("asks before leaving an edited task, and puts a not-connected app's refusal on the apps", async () => {
    const { page } = await open("/tasks/new?suggestion=idea-tidy");
    const instructions = page.getByPlaceholder("e.g. Every weekday morning");
    await instructions.waitFor({ timeout: 15_000 });
    expect(await instructions.inputValue()).toContain("last day of each month");
    await page.getByText("In shorter months it runs on the last day.").waitFor();
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.getByRole("checkbox", { name: /Notion/ }).check();
    await page.getByRole("button", { name: "Schedule task" }).click();
    await page.getByText("Notion isn’t connected. Connect it in Settings, or take it off this task.").waitFor();

    await page.getByRole("link", { name: "Tasks", exact: true }).first().click();
    const dialog = page.getByRole("dialog", { name: "Discard unsaved changes?" });
    await dialog.getByText("This task hasn’t been scheduled yet.").waitFor();
    await dialog.getByRole("button", { name: "Keep editing" }).click();
    expect(new URL(page.url()).pathname).toBe("/tasks/new");
  });

  it("shows a task's runs, the auto-pause banner, and the missing-task state", async () => {
    const { page } = await open("/tasks/task-crm");
    await page.getByText("Tev stopped running this task after it failed several times in a row.", { exact: false }).waitFor({ timeout: 15_000 });
    await page.getByText("It took too long, so Tev stopped it. It will try again on the next run.").waitFor();
    await page.getByText("Apps Tev can use").waitFor();
    await page.goto(env.origin + "/tasks/nope");
    await page.getByText("This task doesn’t exist or was deleted").waitFor({ timeout: 15_000 });
    await page.getByRole("link", { name: "Back to tasks" }).waitFor();
  });

  it("shows the failure state with Try again, and the state for an absent feature", async () => {
    await control.fault({ path: "/scheduled-tasks", method: "GET", status: 500, times: 2, body: { error: { message: "boom" } } });
    const { page } = await open("/tasks");
    await page.getByText("Could not load your tasks.").waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Morning brief").first().waitFor();

    await control.fault({ path: "/scheduled-tasks", method: "GET", status: 503, times: 5 });
    await page.reload();
    await page.getByText("Tasks aren’t available yet").waitFor({ timeout: 20_000 });
  });

  it("a switched-off feature: the editor says so, and Pause or Run now turns the list to its not-available state", async () => {
    const off = (method: string, path: string, status: number) =>
      control.fault({ method, path, status, body: { error: { code: "scheduled_tasks_unavailable", message: "Scheduled tasks are disabled" } } });
    await off("PATCH", "/scheduled-tasks/task-brief", 503);
    const editor = await open("/tasks/task-brief/edit");
    await editor.page.getByLabel("Title").fill("Daily brief", { timeout: 15_000 });
    await editor.page.getByRole("button", { name: "Save changes" }).click();
    const refusal = editor.page.getByRole("alert").getByText("Tasks aren’t available right now.");
    await refusal.waitFor();
    // Beside the button that was pressed, not below the fold of the long form.
    const box = await refusal.boundingBox();
    expect(box && box.y + box.height <= editor.page.viewportSize()!.height).toBe(true);
    expect(await editor.page.getByText("Unsaved changes").count()).toBe(0);
    expect(new URL(editor.page.url()).pathname).toBe("/tasks/task-brief/edit");
    await editor.page.close();

    // The refusal marks the feature off whatever status it came with.
    for (const [button, method, path, status] of [
      ["Pause: Morning brief", "POST", "/scheduled-tasks/task-brief/pause", 503],
      ["Run now: Morning brief", "POST", "/scheduled-tasks/task-brief/run", 403],
    ] as const) {
      await off(method, path, status);
      const { page } = await open("/tasks");
      await row(page, "Morning brief").getByRole("button", { name: button }).click({ timeout: 15_000 });
      await page.getByText("Tasks aren’t available yet").waitFor();
      await page.getByText("Scheduled tasks are on their way.", { exact: false }).waitFor();
      expect(await page.getByRole("list", { name: "Upcoming tasks" }).count()).toBe(0);
      await page.close();
    }
  });

  it("pages back through a task's older runs", async () => {
    const start = Date.parse("2026-03-01T09:00:00Z");
    const runs = Array.from({ length: 23 }, (_, i) => ({
      id: `run-${i}`,
      task_id: "task-brief",
      status: "succeeded",
      summary: `Result number ${i}`,
      created_at: new Date(start - i * 3_600_000).toISOString(),
      scheduled_for: new Date(start - i * 3_600_000).toISOString(),
      started_at: new Date(start - i * 3_600_000 + 1_000).toISOString(),
      finished_at: new Date(start - i * 3_600_000 + 61_000).toISOString(),
    }));
    await fake("/__fake-tasks/set", { runs });
    const { page, errors } = await open("/tasks/task-brief");
    const list = page.getByRole("list", { name: "Runs" });
    await list.getByText("Result number 0").waitFor({ timeout: 15_000 });
    expect(await list.getByRole("listitem").count()).toBe(20);
    await page.getByRole("button", { name: "Show older runs" }).click();
    await list.getByText("Result number 22").waitFor();
    expect(await list.getByRole("listitem").count()).toBe(23);
    // A short page is the last one.
    expect(await page.getByRole("button", { name: "Show older runs" }).count()).toBe(0);
    const reads = await control.requests("/scheduled-tasks/task-brief/runs", "GET");
    expect(reads.map((r) => r.query.before ?? null)).toEqual([null, runs[19].created_at]);
    // An older run opens like any other.
    await list.getByText("Result number 21").click();
    await page.waitForURL(/run=run-21/);
    expect(errors).toEqual([]);
  });
});
