// The meeting page against the fake service: processing states, notes, sharing, downloads,
// transcript edits and speaker names.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { installFakeShell, type ShellCall } from "./harness";
import { control, env, MEETING_ID, newPage } from "./setup";

const LONG = { timeout: 20_000 };

async function lifeMeeting(fields: Record<string, unknown>) {
  return control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, ...fields });
}

async function advance(to?: string) {
  return control.call("POST", "/__fake-life/advance", { id: MEETING_ID, to });
}

/** A signed-in desktop window on the meeting page. */
async function openMeeting(path = `/meetings/${MEETING_ID}`): Promise<{ page: Page; errors: string[]; calls: ShellCall[] }> {
  const shell = new AccountShell(control);
  await shell.signIn();
  const { page, errors } = await newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const calls = await installFakeShell(page, async (cmd, args) => (cmd === "save_file" ? null : shell.handle(cmd, args)));
  await page.goto(env.origin + path);
  return { page, errors, calls };
}

async function screenshot(page: Page, name: string) {
  if (!process.env.TEV_SCREENSHOTS) return;
  for (const [w, h] of [
    [1280, 800],
    [900, 700],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${process.env.TEV_SCREENSHOTS}/${name}-${w}.png` });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${process.env.TEV_SCREENSHOTS}/${name}-dark.png` });
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

describe("meeting page states", () => {
  it.each([
    ["transcribing", { stage: "transcribing" }, "Transcribing…", "Transcribing this conversation…"],
    ["summarizing", { stage: "summarizing" }, "Summarizing…", "Summarizing this conversation…"],
    ["slow", { stage: "transcribing", processing_started_at: new Date(Date.now() - 10 * 60_000).toISOString(), meeting_length: 300 }, "Taking longer than usual…", "Still working on it. The notes will appear when they are written."],
    ["stuck", { stage: "summarizing", processing_started_at: new Date(Date.now() - 3 * 3_600_000).toISOString(), meeting_length: 300 }, "Looks stuck", "This is taking longer than it should. Try again, or check back in a little while."],
    ["no speech", { stage: "no_speech" }, "No speech detected", "There is nothing to summarize: Tev didn’t hear anyone speaking in this recording."],
    ["transcription failed", { stage: "transcription_failed" }, "Transcription failed", "This recording couldn’t be transcribed, so there are no notes."],
    ["summary failed", { stage: "summary_failed" }, "Summary failed", "The summary couldn’t be written."],
    ["stopped", { stage: "stopped" }, "Stopped", "Processing was stopped before the notes were written."],
  ])("%s", async (name, fields, badge, text) => {
    await lifeMeeting(fields);
    const { page, errors } = await openMeeting();
    await page.getByText(badge, { exact: true }).first().waitFor(LONG);
    await page.getByRole("tab", { name: "Notes" }).click();
    await page.getByText(text).first().waitFor(LONG);
    await screenshot(page, `state-${name.replace(/ /g, "-")}`);
    expect(errors).toEqual([]);
  });

  it("follows processing on the service's clock until the notes and the transcript are there", async () => {
    await lifeMeeting({ stage: "transcribing" });
    const { page, errors } = await openMeeting();
    await page.getByText("Transcribing…", { exact: true }).first().waitFor(LONG);
    await advance();
    await page.getByText("Summarizing…", { exact: true }).first().waitFor(LONG);
    await advance();
    await page.getByText("Ready", { exact: true }).first().waitFor(LONG);
    await page.getByRole("heading", { name: "Overview" }).waitFor(LONG);
    // "Ready" shows for a few seconds after processing ends, then the badge goes.
    await page.locator("header").getByText("Ready", { exact: true }).waitFor({ state: "detached", timeout: 20_000 });
    await page.getByRole("tab", { name: "Source" }).click();
    await page.getByText("The landing page copy is done").waitFor(LONG);
    await screenshot(page, "state-ready-source");
    expect(errors).toEqual([]);
  });

  it("asks for the first summary when automatic summaries are off", async () => {
    await control.call("POST", "/__fake-settings/set", { settings: { auto_summarize: false } });
    await lifeMeeting({ stage: "awaiting_notes" });
    const { page } = await openMeeting();
    await page.getByText("Auto summarize is off").waitFor(LONG);
    await page.getByText("Transcript ready", { exact: true }).first().waitFor();
    await page.getByRole("button", { name: "Generate summary" }).click();
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/retry`, "POST")).map((r) => r.body)).toEqual([{ stage: "summary" }]);
  });

  it("keeps a discarded recording when the person asks", async () => {
    await lifeMeeting({ stage: "discarded", discard_reason: "Looks like a mic check" });
    const { page } = await openMeeting();
    await page.getByText("Tev discarded this recording.").waitFor(LONG);
    await page.getByText("It looked like a microphone test.").waitFor();
    await screenshot(page, "state-discarded");
    await page.getByRole("button", { name: "Keep this note" }).click();
    await page.getByText("Tev discarded this recording.").waitFor({ state: "detached" });
    expect(await control.requests(`/meetings/${MEETING_ID}/restore`, "POST")).toHaveLength(1);
  });

  it.each([
    ["an id that is not a UUID", "/meetings/not-a-uuid", null, "We couldn’t find this note"],
    ["a meeting that is gone", `/meetings/${MEETING_ID}`, 404, "We couldn’t find this note"],
    ["another account's meeting", `/meetings/${MEETING_ID}`, 403, "This note isn’t available to you"],
    ["a service failure", `/meetings/${MEETING_ID}`, 500, "Couldn’t load this note"],
  ])("shows %s", async (_name, path, status, title) => {
    if (status !== 404) await lifeMeeting({ stage: "ready" });
    if (status !== null && status !== 404) await control.fault({ path: `/meetings/${MEETING_ID}`, method: "GET", status, times: 3, body: { error: { message: "no" } } });
    const { page } = await openMeeting(path);
    await page.getByRole("heading", { name: title }).waitFor(LONG);
    await page.getByRole("button", { name: "Back to home" }).waitFor();
    if (status === 500) await page.getByRole("button", { name: "Try again" }).waitFor();
  });
});

describe("notes", () => {
  it("saves typed notes after a pause, one save at a time, each on the version the last one made", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await openMeeting();
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.waitFor(LONG);
    await screenshot(page, "notes-ready");
    // The first save answers slowly, so the second change waits for it.
    await control.fault({ path: `/meetings/${MEETING_ID}/summary`, method: "PUT", delay_ms: 5_000 });
    await editor.getByText("Launch stays on").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" First edit.");
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/summary`, "PUT")).length, LONG).toBe(1);
    await page.keyboard.type(" Second edit.");
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/summary`, "PUT")).length, LONG).toBe(2);
    await page.getByText("Saved", { exact: true }).waitFor(LONG);
    const [first, second] = (await control.requests(`/meetings/${MEETING_ID}/summary`, "PUT")) as unknown as Array<{ body: any; at: number }>;
    // The service answers the first save 5 s after it arrives; the second, typed meanwhile, is
    // sent only after that answer, never beside it.
    expect(second.at - first.at).toBeGreaterThanOrEqual(5_000);
    expect(first.body.summary).toMatch(/^# Launch sync\n\n## Overview/);
    expect(first.body.summary).toContain("First edit.");
    expect(second.body.summary).toContain("First edit. Second edit.");
    const stored = await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`);
    const firstVersion = stored.meeting.summaries.find((s: { summary: string }) => s.summary === first.body.summary);
    expect(second.body.base_summary_id).toBe(firstVersion.id);
    expect(errors).toEqual([]);
  });

  it("starts no save while the person keeps typing through a save's answer", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await openMeeting();
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.waitFor(LONG);
    // A service that takes half a second to answer each save.
    await control.fault({ path: `/meetings/${MEETING_ID}/summary`, method: "PUT", delay_ms: 500, times: 100 });
    const saves = () => control.requests(`/meetings/${MEETING_ID}/summary`, "PUT");
    await editor.getByText("Launch stays on").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" A pause.");
    // The pause is just long enough for one save to begin; then eight seconds of steady typing.
    await expect.poll(async () => (await saves()).length, LONG).toBe(1);
    const typingFrom = Date.now();
    const typed = " Then the person goes on typing, key after key, while that save is answered.";
    await page.keyboard.type(typed, { delay: 8_000 / typed.length });
    const typingTo = Date.now();
    const during = (await saves()).filter((r) => r.at > typingFrom && r.at <= typingTo);
    expect(during.length).toBeLessThanOrEqual(1);
    // Once the typing pauses, the whole text is saved.
    await page.getByText("Saved", { exact: true }).waitFor(LONG);
    expect((await saves()).at(-1)!.body.summary).toContain(`A pause.${typed}`);
    expect(errors).toEqual([]);
  });

  it("rewrites the notes with a chosen template", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.getByRole("button", { name: "Auto Detect" }).click();
    const dialog = page.getByRole("dialog", { name: "Rewrite notes" });
    await dialog.getByText("Standup", { exact: true }).click();
    await screenshot(page, "rewrite-dialog");
    await dialog.getByRole("button", { name: "Rewrite" }).click();
    await page.getByText("Rewriting notes with Standup…").waitFor(LONG);
    expect((await control.requests(`/meetings/${MEETING_ID}/summaries`, "POST")).map((r) => r.body)).toEqual([{ templateId: "tpl-standup" }]);
    await advance();
    await page.getByRole("heading", { name: "Overview (rewritten)" }).waitFor(LONG);
    await page.getByRole("button", { name: "Versions 2" }).click();
    expect(await page.getByRole("menu").innerText()).toBe("Primary · Standup\nSummary 2");
    // Reading and rewriting changed nothing the person wrote.
    expect(await control.requests(`/meetings/${MEETING_ID}/summary`, "PUT")).toEqual([]);
  });

  it("shares the notes with a link and turns it off", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.getByRole("button", { name: "Share" }).click();
    const dialog = page.getByRole("dialog", { name: "Share these notes" });
    await dialog.getByText("These notes are private. Create a link to let someone else read them.").waitFor(LONG);
    await dialog.getByRole("button", { name: "Create link" }).click();
    const link = dialog.getByRole("textbox", { name: "Link" });
    await expect.poll(() => link.inputValue(), LONG).toMatch(/^https:\/\/app\.tevlumen\.ai\/shared\//);
    await dialog.getByText("Not opened yet").waitFor();
    await dialog.getByRole("switch", { name: "Include the transcript" }).click();
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/share`, "POST")).map((r) => r.body), LONG).toEqual([{}, { include_transcript: true }]);
    await screenshot(page, "share-dialog");
    await dialog.getByRole("button", { name: "Turn off link" }).click();
    await dialog.getByText("Link turned off. It will no longer open for anyone.").waitFor(LONG);
    expect(await control.requests(`/meetings/${MEETING_ID}/share`, "DELETE")).toHaveLength(1);
  });

  it("a failed read of the share says so and offers no new link until it is read", async () => {
    await lifeMeeting({ stage: "ready" });
    const link = "https://app.tevlumen.ai/shared/kept-link";
    // The read that comes with the meeting fails, and so does its one retry; a link exists.
    await control.fault({ path: `/meetings/${MEETING_ID}/share`, method: "GET", status: 500, times: 2, body: { error: { message: "Sharing is unavailable right now." } } });
    await control.fault({
      path: `/meetings/${MEETING_ID}/share`,
      method: "GET",
      status: 200,
      body: { share: { url: link, include_transcript: false, expires_at: null, created_at: new Date().toISOString(), view_count: 2, last_viewed_at: null } },
    });
    const { page, errors } = await openMeeting();
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/share`, "GET")).length, LONG).toBe(2);
    await page.getByRole("button", { name: "Share" }).click();
    const dialog = page.getByRole("dialog", { name: "Share these notes" });
    await dialog.getByText("Sharing is unavailable right now.").waitFor(LONG);
    await screenshot(page, "share-failed");
    expect(await dialog.getByText("These notes are private. Create a link to let someone else read them.").count()).toBe(0);
    expect(await dialog.getByRole("button", { name: "Create link" }).count()).toBe(0);
    await dialog.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => dialog.getByRole("textbox", { name: "Link" }).inputValue(), LONG).toBe(link);
    await dialog.getByText("Opened 2 times").waitFor();
    expect(await control.requests(`/meetings/${MEETING_ID}/share`, "POST")).toEqual([]);
    expect(errors).toEqual([]);
  });

  it.each([
    ["Download Markdown (.md)", "md", "Launch%20sync.md"],
    ["Download PDF (.pdf)", "pdf", "Launch%20sync.pdf"],
  ])("%s saves through the shell in desktop mode", async (item, format, header) => {
    await lifeMeeting({ stage: "ready" });
    const { page, calls } = await openMeeting();
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: item }).click();
    await expect.poll(() => calls.filter((c) => c.cmd === "save_file").length, LONG).toBe(1);
    const call = calls.find((c) => c.cmd === "save_file")!;
    expect(call.headers).toEqual({ "x-tev-file-name": header });
    const bytes = Buffer.from((call.args as { bytes: number[] }).bytes).toString("utf8");
    expect(bytes).toContain(format === "md" ? "## Overview" : "%PDF-1.4");
    const reads = await control.requests(`/meetings/${MEETING_ID}/download`, "GET");
    expect(reads.map((r) => r.query)).toEqual([{ format }]);
  });
});

describe("transcript", () => {
  async function editFirstLine(page: Page, text: string) {
    await page.getByRole("tab", { name: "Source" }).click();
    const line = page.getByText("Thanks for joining.");
    await line.waitFor(LONG);
    await line.dblclick();
    const box = page.getByRole("textbox", { name: "Edit line" });
    await box.fill(text);
    await box.press("Enter");
  }

  it("saves an edit after the transcript stops being busy", async () => {
    await lifeMeeting({ stage: "ready" });
    await control.fault({
      path: `/meetings/${MEETING_ID}/transcript/segments`,
      method: "PATCH",
      status: 409,
      times: 2,
      body: { error: { message: "The transcript is busy", code: "transcript_in_flight" } },
    });
    const { page, errors } = await openMeeting();
    await editFirstLine(page, "Thanks for joining, everyone.");
    await page.getByText("Thanks for joining, everyone.").waitFor();
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH")).length, LONG).toBe(3);
    const [, , last] = await control.requests(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH");
    expect(last.body.edits).toEqual([{ segment_id: expect.any(String), text: "Thanks for joining, everyone." }]);
    const stored = await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`);
    expect(stored.meeting.transcription.conversation.transcript_segments[0].text).toBe("Thanks for joining, everyone.");
    await page.getByText("Your edits aren’t in the notes yet.").waitFor(LONG);
    expect(errors).toEqual([]);
  });

  it("Escape leaves a line as it was and sends nothing", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.getByRole("tab", { name: "Source" }).click();
    await page.getByText("Thanks for joining.").dblclick(LONG);
    const box = page.getByRole("textbox", { name: "Edit line" });
    await box.fill("Thrown away");
    await box.press("Escape");
    await page.getByText("Thanks for joining. Let's go through the launch checklist and the budget.").waitFor(LONG);
    // The next line's edit, confirmed with Enter, is sent; anything the Escape had sent would
    // have gone before it.
    await page.getByText("The landing page copy is done;", { exact: false }).dblclick(LONG);
    await box.fill("The copy is done.");
    await box.press("Enter");
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH")).length, LONG).toBe(1);
    const [sent] = await control.requests(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH");
    expect(sent.body.edits).toEqual([{ segment_id: expect.any(String), text: "The copy is done." }]);
    expect(await page.getByText("Thrown away").count()).toBe(0);
  });

  it("gives up after the third busy answer and puts the line back", async () => {
    await lifeMeeting({ stage: "ready" });
    await control.fault({
      path: `/meetings/${MEETING_ID}/transcript/segments`,
      method: "PATCH",
      status: 409,
      times: 3,
      body: { error: { message: "The transcript is busy", code: "transcript_in_flight" } },
    });
    const { page } = await openMeeting();
    await editFirstLine(page, "Never saved");
    await page.getByText("An edit couldn’t be saved.").waitFor(LONG);
    await page.getByText("Thanks for joining. Let's go through the launch checklist and the budget.").waitFor();
    expect(await page.getByText("Never saved").count()).toBe(0);
    expect(await control.requests(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH")).toHaveLength(3);
  });

  it("names a speaker and shows the name in the transcript", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.getByRole("tab", { name: "Source" }).click();
    await page.getByRole("button", { name: "More transcript actions" }).click();
    await page.getByRole("menuitem", { name: "Name speakers…" }).click();
    const dialog = page.getByRole("dialog", { name: "Name speakers" });
    const field = dialog.getByRole("textbox", { name: "Name for Speaker 2" });
    await field.fill("Priya Raman");
    await screenshot(page, "name-speakers");
    await dialog.getByRole("region", { name: "Speaker 2" }).getByRole("button", { name: "Save name" }).click();
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/speakers`, "PATCH")).map((r) => r.body), LONG).toEqual([
      { assignments: { SPEAKER_02: "Priya Raman" }, regenerate_summary: true },
    ]);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("button", { name: "Priya Raman" }).count(), LONG).toBeGreaterThan(0);
  });

  it("moves one line to another speaker from its label", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.getByRole("tab", { name: "Source" }).click();
    await page.getByRole("button", { name: "Speaker 3" }).first().click();
    const popover = page.getByRole("dialog", { name: "Select a speaker" });
    await popover.getByRole("option", { name: "Dana Whitfield" }).click();
    await popover.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH")).map((r) => r.body.edits), LONG).toEqual([
      [{ segment_id: expect.any(String), speaker: "SPEAKER_01" }],
    ]);
  });

  it("keeps the speaker popover inside a short window", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.setViewportSize({ width: 900, height: 700 });
    await page.getByRole("tab", { name: "Source" }).click();
    await page.getByRole("button", { name: "Speaker 2" }).first().click();
    const popover = page.getByRole("dialog", { name: "Select a speaker" });
    await popover.getByRole("textbox", { name: "Search Speakers" }).waitFor(LONG);
    const box = (await popover.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(700);
  });

  it("opens the naming dialog from a speaker's label with that speaker first", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await openMeeting();
    await page.getByRole("tab", { name: "Source" }).click();
    await page.getByRole("button", { name: "Speaker 3" }).first().click();
    await page.getByRole("dialog", { name: "Select a speaker" }).getByRole("button", { name: "Name speakers…" }).click();
    const dialog = page.getByRole("dialog", { name: "Name speakers" });
    await dialog.getByRole("region").first().waitFor(LONG);
    expect(await dialog.getByRole("region").evaluateAll((cards) => cards.map((c) => c.getAttribute("aria-label")))).toEqual(["Speaker 3", "Dana Whitfield", "Speaker 2"]);
  });
});
