import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { DRAFT_FINAL, RecorderShell } from "./recorder-shell";
import { screenshot, screenshotSizes } from "./harness";
import { control, env, MEETING_ID, newPage } from "./setup";

async function mainPage(configure?: (recorder: RecorderShell) => void) {
  const account = new AccountShell(control);
  await account.signIn();
  const recorder = new RecorderShell(account);
  configure?.(recorder);
  const { page, errors } = await newPage();
  await recorder.attach(page, "main");
  return { page, errors, recorder };
}

async function dockPage(recorder: RecorderShell, { clock = false } = {}): Promise<Page> {
  const { page } = await newPage();
  // The page's timers then run on Playwright's clock: a test moves time on itself.
  if (clock) await page.clock.install();
  await page.setViewportSize({ width: 600, height: 470 });
  await recorder.attach(page, "dock");
  await page.goto(`${env.origin}/dock.html`);
  await expect.poll(() => recorder.commands("recorder_status", "dock").length).toBeGreaterThan(0);
  return page;
}

async function openHome(page: Page) {
  await page.goto(`${env.origin}/`);
  await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: 20_000 });
}

// Home's Record button, on to the recording screen.
async function recordFromHome(page: Page) {
  await openHome(page);
  await page.getByRole("button", { name: "Record", exact: true }).click();
  await page.waitForURL(/\/record$/);
}

// A recording with "Agenda" in its notes, stopped, and its meeting being made: the draft is final,
// so what is typed from now on waits on this computer.
async function stopWhileTheMeetingIsMade(page: Page, recorder: RecorderShell) {
  await recordFromHome(page);
  const sessionId = recorder.sessionId!;
  const notes = page.getByRole("textbox", { name: "Notes" });
  await notes.fill("Agenda");
  await page.getByRole("button", { name: "Stop recording" }).first().click();
  await page.getByText("Saved · uploading").waitFor();
  await expect.poll(() => recorder.finished.get(sessionId)!.userNotes).toBe("Agenda");
  await recorder.sendDraft(sessionId, null);
  return { sessionId, notes };
}

const text = (page: Page, testId: string) => page.getByTestId(testId).first().textContent();

// The notice of a stop sits at the bottom right, over the attachments' "Select" in a window below
// the default height, and holds still while the pointer is on it: a person waits for it to go.
const savingNotice = (page: Page) => page.locator("[data-sonner-toast]", { hasText: "Saving your recording" });

describe("recording from the main page", () => {
  it("starts, counts, pauses, saves typed notes before it stops, and shows the saved state", async () => {
    const { page, errors, recorder } = await mainPage();
    await recordFromHome(page);
    expect(recorder.commands("recorder_start")[0].args).toEqual({ options: {} });

    await recorder.tick(65.7);
    await expect.poll(() => text(page, "recorder-status")).toBe("Recording · 01:05");
    await page.getByRole("group", { name: "Recording" }).waitFor();

    await page.getByRole("button", { name: "Pause recording" }).first().click();
    await expect.poll(() => text(page, "recorder-status")).toBe("Paused · 01:05");
    await page.getByRole("group", { name: "Recording paused" }).waitFor();
    // A tick during the pause keeps the session and changes the state and time only.
    await recorder.tick(66.2);
    await page.getByRole("button", { name: "Resume recording" }).first().click();
    await expect.poll(() => text(page, "recorder-status")).toBe("Recording · 01:06");

    // Typed and stopped at once: the notes go out before the stop, not 400 ms after it.
    await page.getByRole("textbox", { name: "Notes" }).fill("Decisions: ship on Friday");
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    await page.getByText("Saving your recording").waitFor();
    const order = recorder.calls.filter((c) => c.cmd === "recorder_set_draft" || c.cmd === "recorder_stop").map((c) => c.cmd);
    expect(order).toEqual(["recorder_set_draft", "recorder_stop"]);
    const [finished] = [...recorder.finished.values()];
    expect(finished.userNotes).toBe("Decisions: ship on Friday");
    expect(errors).toEqual([]);
  });

  it("takes what is typed after Stop until the meeting is made, then says the draft is final before anything is typed", async () => {
    await control.meeting({ id: MEETING_ID, title: "Planning" });
    const { page, errors, recorder } = await mainPage();
    await recordFromHome(page);
    const sessionId = recorder.sessionId!;
    const notes = page.getByRole("textbox", { name: "Notes" });
    const title = page.getByRole("textbox", { name: "Title" });
    const attachments = page.locator("section", { hasText: "Attachments" });
    await notes.fill("Agenda");
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    await savingNotice(page).waitFor();

    // Stopped, and the upload has not made the meeting yet (it may be waiting to try again): what
    // is typed now goes to the recording, named by its session since none is being recorded.
    await notes.fill("Agenda\nAfter the call: ship on Friday");
    await title.fill("Planning");
    await savingNotice(page).waitFor({ state: "detached" });
    await attachments.getByRole("button", { name: "Select" }).click();
    await attachments.getByText("slides.pdf").waitFor();
    const kept = () => recorder.finished.get(sessionId)!;
    await expect.poll(() => kept().userNotes).toBe("Agenda\nAfter the call: ship on Friday");
    await expect.poll(() => kept().title).toBe("Planning");
    expect(kept().attachments.map((a) => a.name)).toEqual(["slides.pdf"]);
    await screenshotSizes(page, "record-stopped-editable");
    for (const call of recorder.calls.filter((c) => ["recorder_set_draft", "recorder_add_attachments"].includes(c.cmd)).slice(1)) {
      expect((call.args as any).draft?.sessionId ?? (call.args as any).sessionId).toBe(sessionId);
    }
    expect(errors).toEqual([]);

    // The meeting is being made from the draft. It may fail, so nothing says the notes went, and
    // the fields go on taking text, which waits on this computer: the shell would refuse it now.
    await recorder.sendDraft(sessionId, null);
    const sent = recorder.commands("recorder_set_draft").length;
    await notes.fill("Agenda\nAfter the call: ship on Friday\nw0");
    await title.fill("Planning, final");
    expect(await page.getByText("Your notes went to Tev with the recording.").count()).toBe(0);
    await screenshotSizes(page, "record-meeting-being-made");
    // The meeting exists: what was typed meanwhile becomes its own notes and title, and the screen
    // says where the notes live now, before anyone types again, and offers no change any more.
    await recorder.sendDraft(sessionId, MEETING_ID);
    const open = page.getByRole("link", { name: "Open meeting page" });
    await open.waitFor();
    await page.getByText("Your notes went to Tev with the recording.").waitFor();
    const changes = async () => (await control.requests(`/meetings/${MEETING_ID}`, "PUT")).map((r) => r.body);
    await expect.poll(changes).toEqual(expect.arrayContaining([{ user_notes: "Agenda\nAfter the call: ship on Friday\nw0" }, { title: "Planning, final" }]));
    expect(await changes()).toHaveLength(2);
    expect(recorder.commands("recorder_set_draft")).toHaveLength(sent);
    await screenshotSizes(page, "record-draft-final");
    expect(await notes.isEditable()).toBe(false);
    expect(await title.isEditable()).toBe(false);
    expect(await attachments.getByRole("button", { name: "Select" }).isDisabled()).toBe(true);
    expect(await attachments.getByRole("button", { name: "Remove slides.pdf" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "No folder" }).isDisabled()).toBe(true);
    expect(await page.locator("section", { hasText: "Meeting" }).getByRole("button", { name: "Select" }).isDisabled()).toBe(true);
    // Locked by their state: the fields are read-only, so a keystroke changes nothing and leaves
    // nothing for the save delay to send.
    const readOnly = (field: typeof notes) => field.evaluate((element) => (element as HTMLInputElement).readOnly);
    expect(await readOnly(notes)).toBe(true);
    expect(await readOnly(title)).toBe(true);
    await notes.press("x");
    await title.press("x");
    expect(await notes.inputValue()).toBe("Agenda\nAfter the call: ship on Friday\nw0");
    expect(await title.inputValue()).toBe("Planning, final");
    expect(recorder.commands("recorder_set_draft")).toHaveLength(sent);
    expect(await page.getByText("Couldn't save", { exact: false }).count()).toBe(0);
    // Drawn again, the screen shows what the meeting has, not what the shell's draft kept of the create.
    const shows = async () => [await notes.inputValue(), await title.inputValue()];
    const meetingHas = ["Agenda\nAfter the call: ship on Friday\nw0", "Planning, final"];
    await page.getByRole("radio", { name: "Live transcript" }).click();
    await notes.waitFor({ state: "detached" });
    await page.getByRole("radio", { name: "Notes" }).click();
    expect(await shows()).toEqual(meetingHas);
    await page.getByRole("link", { name: "Home", exact: true }).click();
    await notes.waitFor({ state: "detached" });
    await page.goBack();
    await expect.poll(shows).toEqual(meetingHas);
    await screenshotSizes(page, "record-after-hand-on");
    await open.click();
    await page.waitForURL(new RegExp(`/meetings/${MEETING_ID}$`));
    expect(errors).toEqual([]);
  });

  it("shows words the meeting refused in a \"Your notes\" already open as a refused edit, which keeps them and saves them once", async () => {
    await control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, stage: "ready", title: "Planning", user_notes: "Agenda" });
    const { page, errors, recorder } = await mainPage();
    const { sessionId, notes } = await stopWhileTheMeetingIsMade(page, recorder);
    await notes.fill("Agenda\nw0");

    // The meeting exists and its page is open before the service answers the hand-on: it refuses.
    const PUT = `/meetings/${MEETING_ID}`;
    await control.fault({ path: PUT, method: "PUT", hold: true, status: 503, body: { error: { message: "Service unavailable" } } });
    await recorder.sendDraft(sessionId, MEETING_ID);
    await expect.poll(async () => (await control.requests(PUT, "PUT")).length).toBe(1);
    await recorder.emit("upload://done", { sessionId, meetingId: MEETING_ID });
    await page.waitForURL(new RegExp(`/meetings/${MEETING_ID}$`));
    const section = page.getByRole("region", { name: "Your notes" });
    await section.getByText("Agenda").waitFor({ timeout: 20_000 });
    expect((await control.release({ path: PUT })).released).toBe(1);
    const field = section.getByRole("textbox", { name: "Your notes" });
    await expect.poll(() => field.inputValue(), { timeout: 20_000 }).toBe("Agenda\nw0");
    await section.getByRole("alert").getByText("Couldn't save your notes").waitFor();
    await section.scrollIntoViewIfNeeded();
    await screenshotSizes(page, "your-notes-hand-on-refused");

    // Typing on keeps the words; saved once the service is back, they reach the meeting.
    await field.press("Control+End");
    await field.pressSequentially(" w1");
    await section.getByRole("button", { name: "Save" }).click();
    await field.waitFor({ state: "detached", timeout: 20_000 });
    await section.getByText("w0 w1").waitFor({ timeout: 20_000 });
    const sent = (await control.requests(PUT, "PUT")).map((r) => r.body);
    expect(sent).toEqual([{ user_notes: "Agenda\nw0" }, { user_notes: "Agenda\nw0 w1" }]);
    expect(errors).toEqual([]);
  });

  it("gives what was typed while the meeting was being made back to the draft when that create fails, title included", async () => {
    const { page, errors, recorder } = await mainPage();
    await recordFromHome(page);
    const sessionId = recorder.sessionId!;
    const notes = page.getByRole("textbox", { name: "Notes" });
    const title = page.getByRole("textbox", { name: "Title" });
    await notes.fill("First part.");
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    const kept = () => recorder.finished.get(sessionId)!;
    await expect.poll(() => kept().userNotes).toBe("First part.");

    await recorder.sendDraft(sessionId, null);
    await notes.fill("First part. w0");
    await title.fill("Launch review");
    // The create failed: the draft is open again with what the shell held, and it is given what
    // the field shows, so that the next create sends every word.
    await recorder.reopenDraft(sessionId);
    await expect.poll(() => kept().userNotes).toBe("First part. w0");
    await expect.poll(() => kept().title).toBe("Launch review");
    expect(await notes.inputValue()).toBe("First part. w0");
    expect(await title.inputValue()).toBe("Launch review");
    expect(await page.getByText("Your notes went to Tev with the recording.").count()).toBe(0);
    expect(await page.getByText("Couldn't save", { exact: false }).count()).toBe(0);
    // Typing on reaches the draft as before.
    await notes.fill("First part. w0 w1");
    await expect.poll(() => kept().userNotes).toBe("First part. w0 w1");
    expect(errors).toEqual([]);
  });

  // Tev quit, a logout ended it or the page reloaded while the meeting was being made from the
  // draft: the shell tells nobody again of a meeting it made before, yet every word typed after
  // Stop reaches the meeting, whether its upload is still going when the page is back or ends after.
  it.each([
    { when: "still going when the page is back", ends: "later" },
    { when: "ending after the page is back", ends: "after" },
    { when: "ended before the page is back", ends: "before" },
  ] as const)("hands words typed after Stop to the meeting after a reload before the create answered, its upload $when", async ({ ends }) => {
    await control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, stage: "ready", title: "Planning" });
    const { page, errors, recorder } = await mainPage();
    const { sessionId, notes } = await stopWhileTheMeetingIsMade(page, recorder);
    await notes.fill("Agenda\nAfter the call: ship on Friday");
    await page.getByRole("textbox", { name: "Title" }).fill("Planning, final");
    const kept = () => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tev.unsent.v1:")));
    await expect.poll(async () => (await kept()).length).toBe(2);

    // The create answers while no page listens, and the shell says nothing of the draft again.
    if (ends !== "after") await recorder.sendDraft(sessionId, MEETING_ID, { tell: false });
    // Or the whole upload ends then: nothing on this computer says where the words would go, so
    // the person is given them to copy.
    if (ends === "before") recorder.finished.delete(sessionId);
    const asked = recorder.commands("recorder_status").length;
    page.on("dialog", (dialog) => void dialog.accept());
    await page.reload();
    await expect.poll(() => recorder.commands("recorder_status").length, { timeout: 20_000 }).toBeGreaterThan(asked);
    if (ends === "before") {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      const notice = page.locator("[data-sonner-toast]", { hasText: "Notes typed after a recording stopped" });
      await notice.getByText("They didn't reach Tev with the recording.", { exact: false }).waitFor({ timeout: 20_000 });
      await screenshot(page, "record-notes-stranded");
      await notice.getByRole("button", { name: "Copy" }).click();
      await expect.poll(kept).toEqual([]);
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Planning, final\n\nAgenda\nAfter the call: ship on Friday");
      expect(await control.requests(`/meetings/${MEETING_ID}`, "PUT")).toEqual([]);
      expect(errors).toEqual([]);
      return;
    }
    if (ends === "after") {
      await expect.poll(() => recorder.commands("recorder_draft").filter((c) => (c.args as any)?.sessionId === sessionId).length).toBeGreaterThan(0);
      await recorder.sendDraft(sessionId, MEETING_ID, { tell: false });
      recorder.finished.delete(sessionId);
      await recorder.emit("upload://done", { sessionId, meetingId: MEETING_ID });
    }
    const changes = async () => (await control.requests(`/meetings/${MEETING_ID}`, "PUT")).map((r) => r.body);
    await expect.poll(changes).toEqual(expect.arrayContaining([{ user_notes: "Agenda\nAfter the call: ship on Friday" }, { title: "Planning, final" }]));
    expect(await changes()).toHaveLength(2);
    await expect.poll(kept).toEqual([]);
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    const yours = page.getByRole("region", { name: "Your notes" });
    await yours.getByText("After the call: ship on Friday").waitFor({ timeout: 20_000 });
    expect(await yours.textContent()).toContain("Agenda");
    expect(errors).toEqual([]);
  });

  // The upload's end names the meeting; the page may hear it before it knows whose words it keeps,
  // or while it is still asking the shell about the recordings it keeps words for.
  it.each([
    { when: "before the page knows who is signed in", hold: "profile" },
    { when: "while the start-up read of its draft is out", hold: "draft" },
  ] as const)("hands words typed after Stop to the meeting when the upload ends $when", async ({ hold }) => {
    await control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, stage: "ready", title: "Planning" });
    const { page, errors, recorder } = await mainPage();
    const { sessionId, notes } = await stopWhileTheMeetingIsMade(page, recorder);
    await notes.fill("Agenda\nAfter the call: ship on Friday");
    const kept = () => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tev.unsent.v1:")));
    await expect.poll(async () => (await kept()).length).toBe(1);
    // The create answers while no page listens, and the recording's record is gone with its upload.
    await recorder.sendDraft(sessionId, MEETING_ID, { tell: false });
    recorder.finished.delete(sessionId);

    const PUT = `/meetings/${MEETING_ID}`;
    let readDraft = () => {};
    if (hold === "profile") await control.fault({ path: "/users/me", method: "GET", hold: true });
    else {
      recorder.holds.set("recorder_draft", new Promise<void>((resolve) => (readDraft = resolve)));
      await control.fault({ path: PUT, method: "PUT", hold: true });
    }
    const asked = recorder.commands("recorder_status").length;
    page.on("dialog", (dialog) => void dialog.accept());
    await page.reload();
    await expect.poll(() => recorder.commands("recorder_status").length, { timeout: 20_000 }).toBeGreaterThan(asked);
    if (hold === "draft") await expect.poll(() => recorder.commands("recorder_draft").filter((c) => (c.args as any)?.sessionId === sessionId).length).toBe(1);
    await recorder.emit("upload://done", { sessionId, meetingId: MEETING_ID });
    if (hold === "profile") await control.release({ path: "/users/me" });
    else {
      // The words are on their way to the meeting when the shell says it holds the recording no more.
      await expect.poll(async () => (await control.requests(PUT, "PUT")).length).toBe(1);
      readDraft();
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      await control.release({ path: PUT });
    }
    const changes = async () => (await control.requests(PUT, "PUT")).map((r) => r.body);
    await expect.poll(changes).toEqual([{ user_notes: "Agenda\nAfter the call: ship on Friday" }]);
    await expect.poll(kept).toEqual([]);
    await page.getByRole("button", { name: "Record", exact: true }).first().waitFor({ timeout: 20_000 });
    expect(await page.locator('[data-sonner-toast][data-removed="false"]', { hasText: "Notes typed after a recording stopped" }).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("offers what the dock kept for a recording that is gone, since the dock shows no notices", async () => {
    const { page, errors } = await mainPage();
    await openHome(page);
    await page.evaluate(() => {
      localStorage.setItem("tev.unsent.v1:recording:dock:s-gone:title", JSON.stringify("Dock title"));
      localStorage.setItem("tev.unsent.v1:recording:dock:s-gone:notes", JSON.stringify("Typed in the dock"));
    });
    await page.reload();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    const notice = page.locator("[data-sonner-toast]", { hasText: "Notes typed after a recording stopped" });
    await notice.getByRole("button", { name: "Copy" }).click({ timeout: 20_000 });
    await expect.poll(() => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tev.unsent.v1:")))).toEqual([]);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Dock title\n\nTyped in the dock");
    expect(errors).toEqual([]);
  });

  it("sends a refused title of the recording neither when its upload ends nor at start once the meeting was renamed since", async () => {
    await control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, stage: "ready", title: "Planning" });
    const { page, errors, recorder } = await mainPage();
    const { sessionId } = await stopWhileTheMeetingIsMade(page, recorder);
    await page.getByRole("textbox", { name: "Title" }).fill("Planning, final");
    const kept = () => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tev.unsent.v1:")));
    await expect.poll(async () => (await kept()).length).toBe(1);
    const PUT = `/meetings/${MEETING_ID}`;
    await control.fault({ path: PUT, method: "PUT", status: 503, body: { error: { message: "Service unavailable" } } });
    await recorder.sendDraft(sessionId, MEETING_ID);
    await page.locator("[data-sonner-toast]", { hasText: "Couldn't save the title" }).waitFor();

    // Renamed from the list, and taken.
    await page.getByRole("link", { name: "Home", exact: true }).click();
    await page.getByRole("button", { name: "More for Planning" }).first().click({ timeout: 20_000 });
    await page.getByRole("menu", { name: "Planning" }).getByRole("menuitem", { name: "Edit Title" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit title" });
    await dialog.getByRole("textbox", { name: "Note title" }).fill("Planning, agreed");
    await dialog.getByRole("textbox", { name: "Note title" }).press("Enter");
    await dialog.waitFor({ state: "detached" });

    // The upload ends, and the page starts again: neither sends the older title.
    recorder.finished.delete(sessionId);
    await recorder.emit("upload://done", { sessionId, meetingId: MEETING_ID });
    const asked = recorder.commands("recorder_status").length;
    await page.reload();
    await expect.poll(() => recorder.commands("recorder_status").length, { timeout: 20_000 }).toBeGreaterThan(asked);
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    await page.getByTestId("meeting-title").getByText("Planning, agreed").waitFor({ timeout: 20_000 });
    expect(await page.getByRole("textbox", { name: "Meeting title" }).count()).toBe(0);
    expect((await control.requests(PUT, "PUT")).map((r) => r.body)).toEqual([{ title: "Planning, final" }, { title: "Planning, agreed" }]);
    expect(await kept()).toEqual([]);
    expect(errors).toEqual([]);
  });

  // The meeting was made a moment before the change, and the event saying so has not reached the
  // page: the shell refuses the change and the screen locks and finds the meeting. Notes and a title
  // reach the meeting itself; files, which only the recording can carry, are refused with a notice.
  it.each([
    { what: "notes", sent: { user_notes: "One more line" } },
    { what: "title", sent: { title: "Too late" } },
    { what: "attachments", notice: "Couldn't add the files" },
  ])("takes a change to the $what that the shell refuses once the draft went with the recording where it can still go", async ({ what, sent, notice }) => {
    await control.meeting({ id: MEETING_ID, title: "Planning" });
    const { page, recorder } = await mainPage();
    await recordFromHome(page);
    const sessionId = recorder.sessionId!;
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    await savingNotice(page).waitFor();
    await recorder.sendDraft(sessionId, MEETING_ID, { tell: false });

    const notes = page.getByRole("textbox", { name: "Notes" });
    if (what === "notes") await notes.fill("One more line");
    if (what === "title") await page.getByRole("textbox", { name: "Title" }).fill("Too late");
    if (what === "attachments") {
      await savingNotice(page).waitFor({ state: "detached" });
      await page.locator("section", { hasText: "Attachments" }).getByRole("button", { name: "Select" }).click();
    }
    await page.getByRole("link", { name: "Open meeting page" }).waitFor();
    if (notice) await page.locator("[data-sonner-toast]", { hasText: notice }).getByText(DRAFT_FINAL.message).waitFor();
    if (sent) {
      await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}`, "PUT")).map((r) => r.body)).toEqual([sent]);
      expect(await page.getByText("Couldn't save", { exact: false }).count()).toBe(0);
    }
    expect(await notes.isEditable()).toBe(false);
    if (what === "notes") expect(await notes.inputValue()).toBe("One more line");
    if (what === "notes") await screenshotSizes(page, "record-change-refused");
    expect(recorder.finished.get(sessionId)!.userNotes).toBe("");
  });

  it("stays on a new recording when the upload of an earlier one says that one's draft is final", async () => {
    const { page, recorder } = await mainPage();
    await recordFromHome(page);
    const earlier = recorder.sessionId!;
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    await recorder.startRecording({ title: "Second call" });
    const title = page.getByRole("textbox", { name: "Title" });
    await expect.poll(() => title.inputValue()).toBe("Second call");

    await recorder.sendDraft(earlier, MEETING_ID);
    const notes = page.getByRole("textbox", { name: "Notes" });
    await notes.fill("About the second call");
    await expect.poll(() => recorder.draft?.userNotes).toBe("About the second call");
    expect(await title.inputValue()).toBe("Second call");
    expect(await notes.isEditable()).toBe(true);
    expect(await page.getByText("Your notes went to Tev with the recording.").count()).toBe(0);
  });

  it("sends the notes still waiting for their save when the page goes", async () => {
    const { page, recorder } = await mainPage();
    await page.clock.install();
    await recordFromHome(page);
    const notes = page.getByRole("textbox", { name: "Notes" });
    await notes.waitFor();
    // Time stands still: the 400 ms save can only go because the page is leaving.
    await page.clock.pauseAt(Date.now() + 60_000);
    await notes.fill("Last words before the quit");
    await page.evaluate(() => window.dispatchEvent(new Event("beforeunload", { cancelable: true })));
    await expect.poll(() => recorder.commands("recorder_set_draft").map((c) => (c.args as any).draft.userNotes)).toEqual(["Last words before the quit"]);
    await notes.fill("And one more");
    await page.evaluate(() => window.dispatchEvent(new Event("pagehide")));
    await expect.poll(() => recorder.commands("recorder_set_draft").length).toBe(2);
    expect(recorder.draft?.userNotes).toBe("And one more");
  });

  it("opens the meeting once the shown recording has uploaded", async () => {
    await control.meeting({ id: MEETING_ID, title: "Uploaded call" });
    const { page, recorder } = await mainPage();
    await openHome(page);
    await recorder.startRecording();
    await page.getByRole("group", { name: "Recording" }).getByRole("button").first().click();
    await page.waitForURL(/\/record$/);
    const sessionId = recorder.sessionId;
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    await recorder.emit("upload://done", { sessionId, meetingId: MEETING_ID });
    await page.waitForURL(new RegExp(`/meetings/${MEETING_ID}$`));
    await page.getByText("Recording uploaded").waitFor();
  });

  it("shows engine notices, and an upload failure only when it will not be retried", async () => {
    const { page, recorder } = await mainPage();
    await openHome(page);
    await recorder.startRecording();
    await recorder.emit("recorder://event", { code: "mic_quiet", type: "hint" });
    await page.getByText("Your microphone is very quiet").waitFor();
    await page.getByText("raise the input volume in Settings → Sound, or sit closer to your computer", { exact: false }).waitFor();
    await recorder.emit("upload://failed", { sessionId: "s-retry", message: "offline", retrying: true });
    await recorder.emit("upload://failed", { sessionId: "s-final", message: "The service refused the file.", retrying: false });
    await page.getByText("Couldn't upload a recording").waitFor();
    await page.getByText("The service refused the file.").waitFor();
    expect(await page.getByText("offline").count()).toBe(0);
    await page.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => recorder.commands("recorder_resolve").map((c) => c.args)).toEqual([{ sessionId: "s-final", action: "upload" }]);
  });

  it("offers recovered recordings with Upload and Discard", async () => {
    const { page, recorder } = await mainPage((shell) => {
      shell.sessions = [
        { id: "s-int", status: "interrupted", title: null, durationSeconds: 125.9, lastError: null },
        { id: "s-fail", status: "failed", title: "Standup", durationSeconds: 61, lastError: " Nothing was recorded. " },
        { id: "s-ok", status: "stopped", title: "Fine", durationSeconds: 3 },
      ];
    });
    await openHome(page);
    await page.getByText("Untitled · 02:05. Tev closed before it finished.").waitFor();
    await page.getByText("Standup · 01:01. It did not upload: Nothing was recorded.").waitFor();
    expect(await page.getByText("Recovered a recording").count()).toBe(2);
    // The newest notice is in front; the stack opens under the pointer.
    const failed = page.locator("[data-sonner-toast]", { hasText: "Standup" });
    await failed.getByRole("button", { name: "Discard" }).click();
    const interrupted = page.locator("[data-sonner-toast]", { hasText: "Untitled · 02:05" });
    await interrupted.hover();
    await interrupted.getByRole("button", { name: "Upload" }).click();
    await expect.poll(() => recorder.commands("recorder_resolve").map((c) => c.args)).toEqual([
      { sessionId: "s-fail", action: "discard" },
      { sessionId: "s-int", action: "upload" },
    ]);
  });
});

describe("the dock beside the main window", () => {
  it("follows the recording, echoes drafts by origin, syncs the theme and stops from the pill", async () => {
    const { page: main, recorder } = await mainPage();
    await openHome(main);
    const dock = await dockPage(recorder);
    expect(await dock.locator("[data-dock-view]").getAttribute("data-dock-view")).toBe("none");

    await main.getByRole("button", { name: "Record", exact: true }).click();
    await main.waitForURL(/\/record$/);
    await dock.getByRole("group", { name: "Recorder" }).waitFor();
    await recorder.tick(12.3, { micDb: -30 });
    await expect.poll(() => text(dock, "recorder-elapsed")).toBe("00:12");
    // Paused from the dock: both windows follow the shell's state.
    await dock.getByRole("button", { name: "Pause recording" }).click();
    await expect.poll(() => text(main, "recorder-status")).toBe("Paused · 00:12");
    await dock.getByRole("button", { name: "Resume recording" }).click();
    await expect.poll(() => text(main, "recorder-status")).toBe("Recording · 00:12");
    expect(recorder.commands("recorder_pause", "dock")).toHaveLength(1);

    // Open the panel: the window grows first, then the panel shows.
    await dock.getByRole("button", { name: "Open notes and transcript" }).click();
    await dock.getByRole("region", { name: "Recorder panel" }).waitFor();
    expect(recorder.commands("dock_set_expanded").map((c) => c.args)).toEqual([{ expanded: true }]);

    // The dock's save is held while the person types on; its echo must not undo the typing.
    let release!: () => void;
    recorder.holds.set("recorder_set_draft", new Promise<void>((done) => (release = done)));
    const dockNotes = dock.getByRole("textbox", { name: "Notes" });
    await dockNotes.pressSequentially("Budget");
    await expect.poll(() => recorder.commands("recorder_set_draft", "dock").length).toBe(1);
    await dockNotes.pressSequentially(" approved");
    recorder.holds.delete("recorder_set_draft");
    release();
    await expect.poll(() => main.getByRole("textbox", { name: "Notes" }).inputValue()).toBe("Budget");
    expect(await dockNotes.inputValue()).toBe("Budget approved");
    await expect.poll(() => main.getByRole("textbox", { name: "Notes" }).inputValue()).toBe("Budget approved");
    expect(recorder.commands("recorder_set_draft", "dock").at(-1)!.args).toEqual({ draft: { userNotes: "Budget approved", sessionId: recorder.sessionId } });

    // Both windows share the storage: a theme picked in the main window reaches the dock.
    await main.evaluate(() => localStorage.setItem("tev.settings.v1", JSON.stringify({ theme: "dark", themePicked: true })));
    await expect.poll(() => dock.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);

    // Escape collapses to the pill; the window shrinks afterwards.
    await dock.getByRole("button", { name: "Collapse" }).click();
    await dock.getByRole("group", { name: "Recorder" }).waitFor();
    await expect.poll(() => recorder.commands("dock_set_expanded").map((c) => c.args)).toEqual([{ expanded: true }, { expanded: false }]);

    await dock.getByRole("button", { name: "Stop recording" }).click();
    await dock.getByText("Saved · uploading").waitFor();
    await main.getByText("Saved · uploading").waitFor();
    await expect.poll(() => recorder.commands("dock_set_expanded").length).toBe(3);
    expect(recorder.commands("recorder_stop", "dock")).toHaveLength(1);
    // The shell refuses the dock only the two calls it makes knowing they are refused: the
    // settings read (read as "no settings") and the window theme. The main window, nothing.
    expect(new Set(recorder.refused("dock"))).toEqual(new Set(["meeting_settings_get", "plugin:window|set_theme"]));
    expect(recorder.refused("main")).toEqual([]);
  });

  it("closes its menu before the panel on Escape, asks twice before discarding, and forgets the first click after 3 seconds", async () => {
    const recorder = new RecorderShell();
    await recorder.startRecording();
    const dock = await dockPage(recorder, { clock: true });
    await dock.getByRole("button", { name: "Open notes and transcript" }).click();
    // Escape closes the open menu only; the next Escape collapses the panel.
    await dock.getByRole("button", { name: "More" }).click();
    await dock.getByRole("menuitem", { name: "Discard recording" }).waitFor();
    await dock.keyboard.press("Escape");
    await expect.poll(() => dock.getByRole("menu").count()).toBe(0);
    // The closed menu hands the focus back to its button, which lives in the panel: had the same
    // key collapsed the panel, there would be no button to hold it.
    await expect.poll(() => dock.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("More");
    expect(await dock.locator("[data-dock-view]").getAttribute("data-dock-view")).toBe("panel");
    await dock.keyboard.press("Escape");
    await dock.getByRole("group", { name: "Recorder" }).waitFor();
    await dock.getByRole("button", { name: "Open notes and transcript" }).click();
    await dock.getByRole("button", { name: "More" }).click();
    await dock.getByRole("menuitem", { name: "Discard recording" }).click();
    await dock.getByRole("menuitem", { name: "Click again to discard" }).waitFor();
    await dock.clock.runFor(2_900);
    await dock.getByRole("menuitem", { name: "Click again to discard" }).waitFor();
    await dock.clock.runFor(200);
    await dock.getByRole("menuitem", { name: "Discard recording" }).click();
    expect(recorder.commands("recorder_discard")).toHaveLength(0);
    await dock.getByRole("menuitem", { name: "Click again to discard" }).click();
    await expect.poll(() => recorder.commands("recorder_discard").map((c) => c.args)).toEqual([{}]);
  });

  it("shows the Taking notes tile for a detected call until 8 seconds, then shrinks to the pill", async () => {
    const recorder = new RecorderShell();
    recorder.meetingStatus = { ...recorder.meetingStatus, phase: "active", app: { id: "us.zoom.xos", name: "Zoom", browser: false } };
    await recorder.startRecording({ startedBy: "meeting" });
    const dock = await dockPage(recorder);
    await dock.getByRole("region", { name: "Taking notes · Zoom" }).waitFor();
    await recorder.tick(7.9);
    expect(recorder.commands("dock_set_expanded")).toHaveLength(0);
    await recorder.tick(8.0);
    await dock.getByRole("group", { name: "Recorder" }).waitFor();
    expect(recorder.commands("dock_set_expanded").map((c) => c.args)).toEqual([{ expanded: false }]);
  });
});

describe("meeting prompts in the dock", () => {
  const prompt = { meetingId: "m-1", appId: "us.zoom.xos", appName: "Zoom", browser: false, firstRun: false, needsPermission: true };

  it.each([
    { answer: "Start", action: "start" },
    { answer: "Not now", action: "dismiss" },
    { answer: "Never", action: "never" },
  ])("answers $answer", async ({ answer, action }) => {
    const recorder = new RecorderShell();
    const dock = await dockPage(recorder);
    await recorder.emit("meeting://prompt", prompt);
    const tile = dock.getByRole("region", { name: "Zoom call detected" });
    await tile.waitFor();
    if (answer === "Start") await tile.getByRole("button", { name: "Start recording" }).click();
    if (answer === "Not now") {
      await tile.hover();
      await tile.getByRole("button", { name: "Not now" }).click();
    }
    if (answer === "Never") {
      // Hidden until the card is hovered, as the "Not now" beside it.
      await tile.hover();
      await tile.getByRole("button", { name: "Never for Zoom…" }).click();
      await tile.getByText("Stop asking?").waitFor();
      await tile.getByRole("button", { name: "Never for Zoom" }).click();
    }
    await expect.poll(() => recorder.commands("meeting_respond").map((c) => c.args)).toEqual([{ meetingId: "m-1", action }]);
    await tile.waitFor({ state: "detached" });
  });

  it("names a browser's call and shows why a start failed", async () => {
    const recorder = new RecorderShell();
    recorder.fail("meeting_respond", { code: "microphone_denied", message: "denied" });
    const dock = await dockPage(recorder);
    await recorder.emit("meeting://prompt", { ...prompt, appName: "Firefox", browser: true });
    const tile = dock.getByRole("region", { name: "Call detected in Firefox" });
    await tile.getByRole("button", { name: "Start recording" }).click();
    await tile.getByText("Check that your microphone is on and not muted in Settings → Sound.").waitFor();
    await tile.getByRole("button", { name: "Try again" }).click();
    await tile.waitFor({ state: "detached" });
    expect(recorder.commands("meeting_respond")).toHaveLength(2);
  });

  it("says in the question when the shell refuses never asking again, and asks again only on a second try", async () => {
    const recorder = new RecorderShell();
    recorder.fail("meeting_respond", { code: "storage", message: "The settings could not be saved." });
    const dock = await dockPage(recorder);
    await recorder.emit("meeting://prompt", prompt);
    const tile = dock.getByRole("region", { name: "Zoom call detected" });
    await tile.hover();
    await tile.getByRole("button", { name: "Never for Zoom…" }).click();
    await tile.getByRole("button", { name: "Never for Zoom" }).click();
    // The refusal is told where it was asked, in the question, and the answer can be sent again.
    await tile.getByRole("alert").getByText("Couldn't save that setting.").waitFor();
    await tile.getByText("Stop asking?").waitFor();
    expect(await tile.getByText("Couldn't start recording.").count()).toBe(0);
    await screenshot(dock, "prompt-never-refused");
    // Back to the prompt: it shows no failure of its own, since nothing failed to start.
    await tile.getByRole("button", { name: "Back" }).click();
    await tile.getByRole("button", { name: "Start recording" }).waitFor();
    expect(await tile.getByRole("alert").count()).toBe(0);
    await tile.hover();
    await tile.getByRole("button", { name: "Never for Zoom…" }).click();
    await tile.getByRole("button", { name: "Never for Zoom" }).click();
    await tile.waitFor({ state: "detached" });
    expect(recorder.commands("meeting_respond").map((c) => c.args)).toEqual([
      { meetingId: "m-1", action: "never" },
      { meetingId: "m-1", action: "never" },
    ]);
  });
});

describe("recording settings", () => {
  async function settingsPage(configure?: (recorder: RecorderShell) => void) {
    await control.fault({ path: "/users/me/settings", method: "GET", status: 200, body: { settings: { notes_ready_alerts: true } }, times: 10 });
    const opened = await mainPage(configure);
    await opened.page.goto(`${env.origin}/settings/recording`);
    await opened.page.getByRole("heading", { name: "Recording" }).waitFor({ timeout: 20_000 });
    return opened;
  }

  it("asks before Automatic, records the warm-up once, and saves", async () => {
    const { page, recorder } = await settingsPage();
    await page.getByRole("radio", { name: "Automatic" }).click();
    const dialog = page.getByRole("dialog", { name: "Take notes on every call automatically?" });
    await dialog.getByText("Everyone on the call is recorded, so let them know.").waitFor();
    await dialog.getByRole("button", { name: "Turn on Automatic" }).click();
    await dialog.waitFor({ state: "detached", timeout: 15_000 });
    expect(recorder.calls.filter((c) => c.cmd.startsWith("recorder_") && c.cmd !== "recorder_status" && c.cmd !== "recorder_sessions" && c.cmd !== "recorder_draft" && c.cmd !== "recorder_live_transcript").map((c) => [c.cmd, c.args])).toEqual([
      ["recorder_start", { options: { title: "Permission check", captureSystem: true } }],
      ["recorder_discard", {}],
    ]);
    expect(recorder.commands("meeting_settings_set").map((c) => c.args)).toEqual([{ patch: { mode: "auto" } }]);
    expect(await page.evaluate(() => localStorage.getItem("tev.meeting.primed.v1"))).toBe("1");
    await page.getByText(/Tev starts recording as soon as a call starts/).waitFor();

    // Zoom to Automatic: confirmed again, but no second warm-up.
    await page.getByRole("combobox", { name: "Zoom: when a call starts" }).selectOption("auto");
    await page.getByRole("button", { name: "Turn on Automatic" }).click();
    await expect.poll(() => recorder.commands("meeting_settings_set").length).toBe(2);
    expect(recorder.commands("recorder_start")).toHaveLength(1);
    expect(recorder.commands("meeting_settings_set")[1].args).toEqual({ patch: { appOverrides: { "us.zoom.xos": "auto" } } });
  });

  it("saves nothing when the confirmation is closed, and other changes at once", async () => {
    const { page, recorder } = await settingsPage();
    await page.getByRole("combobox", { name: "Microsoft Teams: when a call starts" }).selectOption("auto");
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(recorder.commands("meeting_settings_set")).toHaveLength(0);
    await page.getByRole("combobox", { name: "Stop a silent recording" }).selectOption("15");
    await page.getByRole("radio", { name: "Off" }).click();
    await expect.poll(() => recorder.commands("meeting_settings_set").map((c) => c.args)).toEqual([
      { patch: { silenceStopMinutes: 15 } },
      { patch: { mode: "off" } },
    ]);
    await page.getByText("Tev never looks for calls. Press Record to take notes.").waitFor();
  });

  it("throws the warm-up recording away even when discarding fails, and counts it as done", async () => {
    const { page, recorder } = await settingsPage();
    recorder.fail("recorder_discard", { code: "storage", message: "disk" }, 2);
    await page.getByRole("radio", { name: "Automatic" }).click();
    await page.getByRole("button", { name: "Turn on Automatic" }).click();
    await expect.poll(() => recorder.commands("meeting_settings_set").length, { timeout: 15_000 }).toBe(1);
    expect(recorder.commands("recorder_discard")).toHaveLength(2);
    expect(recorder.commands("recorder_stop")).toHaveLength(1);
    expect(recorder.commands("recorder_resolve").map((c) => c.args)).toEqual([{ sessionId: [...recorder.finished.keys()][0], action: "discard" }]);
    expect(recorder.state).toBe("idle");
    expect(await page.evaluate(() => localStorage.getItem("tev.meeting.primed.v1"))).toBe("1");
  });

  it("keeps the durations and apps disabled while the shell's settings are unknown", async () => {
    const { page } = await settingsPage((recorder) => recorder.fail("meeting_settings_get", "refused"));
    expect(await page.getByRole("combobox", { name: "Stop a silent recording" }).isDisabled()).toBe(true);
    expect(await page.getByRole("combobox", { name: "Zoom: when a call starts" }).isDisabled()).toBe(true);
  });
});

describe("update card", () => {
  it("follows the shell's phases, and Not now hides it until something changes", async () => {
    const { page, recorder } = await mainPage((r) => {
      r.updateStatus = { currentVersion: "0.2.15", attention: 0, phase: "available", version: "0.3.0", notes: null };
    });
    await openHome(page);
    const card = page.getByRole("region", { name: "Tev update" });
    await card.getByText("Update available").waitFor();
    await card.getByRole("button", { name: "Update Tev to version 0.3.0 and restart" }).click();
    await expect.poll(() => recorder.commands("app_update_install").length).toBe(1);

    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 0, phase: "downloading", version: "0.3.0", downloaded: 0, total: null });
    await card.getByText("Starting…").waitFor();
    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 0, phase: "downloading", version: "0.3.0", downloaded: 512, total: 1024 });
    await card.getByText("50% Completion").waitFor();
    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 0, phase: "failed", version: "0.3.0", message: "The package's signature is not valid." });
    await card.getByText("The package's signature is not valid. Click to try again.").waitFor();

    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 1, phase: "upToDate" });
    await card.getByText("You have the latest version").waitFor();
    await card.getByRole("button", { name: "Not now" }).click();
    await card.waitFor({ state: "detached" });
    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 1, phase: "upToDate" });
    // A notice sent after it shows once the page has taken both events, in their order.
    await recorder.emit("upload://failed", { sessionId: "s-marker", message: "Marker after the status.", retrying: false });
    await page.getByText("Marker after the status.").waitFor();
    expect(await card.count()).toBe(0);
    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 2, phase: "upToDate" });
    await card.waitFor();

    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 2, phase: "checkFailed", message: "Tev couldn't reach the update server. Check your connection." });
    await card.getByRole("button", { name: "Check for updates again" }).click();
    await expect.poll(() => recorder.commands("app_update_check").length).toBe(1);
    await recorder.setUpdateStatus({ currentVersion: "0.2.15", attention: 2, phase: "available" });
    await card.waitFor({ state: "detached" });
  });

  it("waits for the recording to end before it offers the install", async () => {
    const { page, recorder } = await mainPage();
    await recorder.startRecording();
    recorder.updateStatus = { currentVersion: "0.2.15", attention: 0, phase: "available", version: "0.3.0", notes: null };
    await page.goto(`${env.origin}/`);
    const card = page.getByRole("region", { name: "Tev update" });
    await card.getByText("Finish your recording to update").waitFor({ timeout: 20_000 });
    expect(await card.getByRole("button", { name: /Update Tev/ }).count()).toBe(0);
  });

  it("tells a copy the package manager updates where its update comes from, without an install", async () => {
    const { page, recorder } = await mainPage((r) => {
      r.updateStatus = { currentVersion: "0.2.15", attention: 0, phase: "available", version: "0.3.0", notes: null, updatedBy: "packageManager" };
    });
    await openHome(page);
    const card = page.getByRole("region", { name: "Tev update" });
    await card.getByText("Your package manager updates this copy of Tev.").waitFor();
    expect(await card.getByRole("button", { name: /Update Tev/ }).count()).toBe(0);
    await card.getByText("Update available").click();
    // A command the page sends after the click reaches the shell after any the click sent.
    const asked = recorder.commands("recorder_status").length;
    await page.evaluate(() => (window as any).__TEV_BRIDGE__.invoke("recorder_status"));
    expect(recorder.commands("recorder_status")).toHaveLength(asked + 1);
    expect(recorder.commands("app_update_install")).toHaveLength(0);
  });
});

describe("notes-ready notifications", () => {
  it("asks the shell only for a meeting uploaded here while the window is in the background", async () => {
    await control.fault({ path: "/users/me/settings", method: "GET", status: 200, body: { settings: { notes_ready_alerts: true } }, times: 10 });
    await control.meeting({ id: MEETING_ID, title: "Planning" });
    const { page, recorder } = await mainPage();
    await openHome(page);
    await expect.poll(async () => (await control.handshakes()).connected.length).toBe(1);
    const summaryDone = (meetingId: string) => control.emit("job_completed", { meetingId, type: "job_completed", jobType: "summary", data: {} });
    // The page's focus, as the notifier reads it; each reading is counted, so the test knows
    // when an event has been weighed before it changes the focus.
    const focus = (on: boolean) =>
      page.evaluate((v) => {
        const w = window as unknown as { focusReads: number };
        w.focusReads = 0;
        document.hasFocus = () => {
          w.focusReads += 1;
          return v;
        };
      }, on);
    const focusRead = () => page.evaluate(() => (window as unknown as { focusReads: number }).focusReads);

    await recorder.emit("upload://done", { sessionId: "s-1", meetingId: MEETING_ID });
    await focus(true);
    await summaryDone(MEETING_ID);
    await expect.poll(focusRead).toBeGreaterThan(0);
    expect(recorder.commands("app_notify_notes_ready")).toHaveLength(0);
    // In the background: a meeting uploaded elsewhere, then this one. The socket keeps their
    // order and the other meeting is weighed at once, so the one notification for this meeting
    // comes after the other's turn has passed.
    await focus(false);
    await summaryDone("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    await summaryDone(MEETING_ID);
    await expect.poll(() => recorder.commands("app_notify_notes_ready").length).toBe(1);
    expect(recorder.commands("app_notify_notes_ready").map((c) => c.args)).toEqual([expect.objectContaining({ meetingId: MEETING_ID })]);
  });
});

