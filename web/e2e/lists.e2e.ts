// The meeting lists around an import, the home screen's recording card, and the header a plain
// browser shows.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { fake, pathOf, seed, signedIn } from "./main";
import { RecorderShell } from "./recorder-shell";
import { control, env, MEETING_ID, newPage } from "./setup";

const LONG = { timeout: 30_000 };

function m4a(size = 32 * 1024): Buffer {
  const bytes = Buffer.alloc(size, 7);
  bytes.write("\0\0\0\x20ftypM4A \0\0\0\0", 0, "latin1");
  return bytes;
}

async function openImport(page: Page, name: string) {
  await page.getByRole("button", { name: "Upload audio" }).click(LONG);
  const dialog = page.getByRole("dialog", { name: "Upload an audio file" });
  await dialog.getByLabel("Audio file").setInputFiles({ name, mimeType: "audio/mp4", buffer: m4a() });
  await dialog.getByText("M4A · 32 KB").waitFor();
  return dialog;
}

/** The next storage upload is refused for good, so its item stays in the queue as failed. */
const refuseNextUpload = () => control.call("POST", "/__fake-meetings/storage-fault", { times: 1, status: 403, body: "<Error>AccessDenied</Error>" });

const filings = async () =>
  (await control.requests()).filter((r) => r.method === "PUT" && /^\/meetings\/[^/]+$/.test(r.path)).map((r) => r.body.folder_id);

describe("importing into a list", () => {
  it("imports from all meetings into a folder made in the dialog's picker", async () => {
    await fake("folders", { folders: [{ id: "f-hiring", name: "Hiring" }, { id: "f-onsite", name: "Onsites", parent_id: "f-hiring" }] });
    const { page, errors } = await signedIn("/folders/meetings");
    await page.getByRole("heading", { name: "All meetings" }).waitFor();
    await page.getByText("No meetings yet").waitFor();

    const dialog = await openImport(page, "candidate_call.m4a");
    const field = dialog.getByLabel("Folder");
    expect(await field.textContent()).toBe("No folder");
    await field.click();
    const picker = page.getByRole("dialog", { name: "Choose a folder" });
    // Tree order, indented; a search shows each match's parent path.
    expect(await picker.getByRole("option").allTextContents()).toEqual(["No folder", "Hiring", "Onsites"]);
    const search = picker.getByRole("combobox", { name: "Search or create a folder" });
    await search.fill("ons");
    await picker.getByRole("option", { name: "Onsites" }).getByText("Hiring").waitFor();
    await search.fill("Interviews");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter"); // the last choice: Create “Interviews”
    await expect.poll(() => field.textContent()).toBe("Interviews");
    expect((await control.requests("/folders", "POST")).map((r) => r.body)).toEqual([{ name: "Interviews" }]);

    await dialog.getByRole("button", { name: "Upload" }).click();
    await page.getByText("“candidate call” uploaded").waitFor(LONG);
    await page.getByRole("list", { name: "Meetings" }).getByRole("link", { name: "candidate call" }).waitFor(LONG);
    const href = await page.getByRole("tree", { name: "Folder tree" }).getByRole("link", { name: "Interviews", exact: true }).getAttribute("href");
    expect((await filings()).map((id) => `/folders/${id}`)).toEqual([href]);
    expect(errors).toEqual([]);
  });

  it("files an import from a folder there, shows only that folder's items and hides its empty state meanwhile", async () => {
    await fake("folders", { folders: [{ id: "f-acme", name: "Acme" }] });
    const { page, errors } = await signedIn("/folders/meetings");
    await page.getByRole("heading", { name: "All meetings" }).waitFor();

    // An import elsewhere (no folder) that stays in the queue, failed.
    await refuseNextUpload();
    let dialog = await openImport(page, "elsewhere.m4a");
    await dialog.getByRole("button", { name: "Upload" }).click();
    const queue = page.getByRole("list", { name: "Uploads" });
    await queue.getByText("Storage refused this file.").waitFor(LONG);
    // All meetings shows every import, and no empty state beside it.
    expect(await page.getByText("No meetings yet").count()).toBe(0);

    await page.getByRole("tree", { name: "Folder tree" }).getByRole("link", { name: "Acme", exact: true }).click();
    await page.getByRole("heading", { name: "Acme" }).waitFor();
    await page.getByText("This folder is empty").waitFor();
    expect(await queue.count()).toBe(0);

    await refuseNextUpload();
    dialog = await openImport(page, "acme_kickoff.m4a");
    expect(await dialog.getByLabel("Folder").textContent()).toBe("Acme");
    await dialog.getByRole("button", { name: "Upload" }).click();
    await queue.getByText("acme kickoff").waitFor(LONG);
    await queue.getByText("Storage refused this file.").waitFor(LONG);
    expect(await queue.getByRole("listitem").allTextContents()).toHaveLength(1);
    expect(await page.getByText("This folder is empty").count()).toBe(0);

    await queue.getByRole("button", { name: "Retry" }).click();
    await page.getByText("“acme kickoff” uploaded").waitFor(LONG);
    await page.getByRole("list", { name: "Meetings" }).getByRole("link", { name: "acme kickoff" }).waitFor(LONG);
    expect(await queue.count()).toBe(0);
    // The first import went nowhere; both attempts from the folder were filed there.
    expect(await filings()).toEqual(["f-acme", "f-acme"]);
    expect(errors).toEqual([]);
  });
});

describe("filing in rows", () => {
  it("marks a meeting filed automatically where the row has room, and Change opens the picker", async () => {
    await seed(36);
    const { page } = await signedIn("/folders/meetings");
    const rows = page.getByRole("list", { name: "Meetings" }).getByRole("listitem");
    const row = rows.filter({ has: page.getByRole("link", { name: "Weekly product sync" }) }).first();
    await row.getByText("Filed automatically").waitFor(LONG);
    await row.getByRole("button", { name: "Change" }).click();
    const picker = page.getByRole("dialog", { name: "Choose a folder" });
    await picker.getByRole("option", { name: "No folder" }).waitFor();
    // A manually filed meeting has no such note.
    const manual = rows.filter({ has: page.getByRole("link", { name: "Design review: onboarding flow" }) }).first();
    expect(await manual.getByText("Filed automatically").count()).toBe(0);
  });
});

describe("row states", () => {
  it("follow the automatic-summary setting as soon as Settings changes it", async () => {
    await control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, stage: "awaiting_notes", title: "Budget review" });
    const { page, errors } = await signedIn("/folders/meetings");
    const row = page.getByRole("list", { name: "Meetings" }).getByRole("listitem").filter({ has: page.getByRole("link", { name: "Budget review" }) });
    // With notes made automatically, a transcript without notes is still being processed.
    await row.getByText("Processing", { exact: true }).waitFor(LONG);
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("link", { name: "Summary" }).click();
    await page.getByRole("switch", { name: "Auto summarize" }).click();
    await expect.poll(async () => (await control.requests("/users/me/settings", "PUT")).length).toBe(1);
    await page.getByRole("link", { name: "All meetings" }).first().click();
    await row.getByText("Transcript ready", { exact: true }).waitFor(LONG);
    expect(errors).toEqual([]);
  });
});

describe("home recording card", () => {
  async function home(configure?: (recorder: RecorderShell) => void) {
    const account = new AccountShell(control);
    await account.signIn();
    const recorder = new RecorderShell(account);
    configure?.(recorder);
    const { page, errors } = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await recorder.attach(page, "main");
    await page.goto(`${env.origin}/`);
    await page.getByRole("heading", { name: "All conversations" }).waitFor(LONG);
    return { page, errors, recorder };
  }

  const card = (page: Page) => page.getByRole("main").getByRole("link", { name: /Started/ });

  it("shows the running recording's title, state, elapsed and start time, and leads to it", async () => {
    const { page, errors, recorder } = await home();
    expect(await card(page).count()).toBe(0);

    const started = await recorder.startRecording();
    await recorder.tick(65.4);
    await expect.poll(() => card(page).textContent()).toMatch(/^New NoteRecording · 01:05 · Started \d{1,2}:\d{2}/);
    expect(started.sessionId).toBeTruthy();

    await page.getByRole("button", { name: "Pause recording" }).click();
    await expect.poll(() => card(page).textContent()).toContain("Paused · 01:05");

    await card(page).click();
    await page.waitForURL(/\/record$/);
    await page.getByRole("textbox", { name: "Title" }).fill("Design sync");
    await page.getByRole("link", { name: "Home" }).click();
    await expect.poll(() => card(page).textContent(), LONG).toMatch(/^Design syncPaused/);

    await page.getByRole("button", { name: "Stop recording" }).click();
    await card(page).waitFor({ state: "detached" });
    expect(errors).toEqual([]);
  });

  it("names the call app when meeting detection started the recording", async () => {
    const { page, recorder } = await home((r) => {
      r.meetingStatus = { ...r.meetingStatus, phase: "active", app: { id: "com.example.huddle", name: "Huddle" }, recording: true };
    });
    await recorder.setMeetingStatus({});
    await recorder.startRecording({ title: "Standup", startedBy: "meeting" });
    await expect.poll(() => card(page).textContent()).toMatch(/^StandupHuddle · 00:00/);
  });
});

describe("recording screen's folder", () => {
  it("files the recording through the folder picker", async () => {
    await fake("folders", { folders: [{ id: "f-acme", name: "Acme" }, { id: "f-ops", name: "Ops", parent_id: "f-acme" }] });
    const account = new AccountShell(control);
    await account.signIn();
    const recorder = new RecorderShell(account);
    const { page, errors } = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await recorder.attach(page, "main");
    await page.goto(`${env.origin}/`);
    await page.getByRole("heading", { name: "All conversations" }).waitFor(LONG);
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.waitForURL(/\/record$/);

    const drafts = () => recorder.commands("recorder_set_draft").map((c) => (c.args as { draft: { folderId?: string | null } }).draft.folderId);
    // Closed in its first frames, before its entry animation began, the picker is gone at once rather
    // than lingering until that animation ends, where a quick reopen would find the old search.
    await page.getByRole("button", { name: "Add to folder" }).waitFor();
    const shown = await page.evaluate(async () => {
      const settle = async () => {
        for (let i = 0; i < 20; i++) await Promise.resolve();
      };
      const dialogs = () => document.querySelectorAll("[role=dialog]").length;
      [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Add to folder")!.click();
      await settle();
      const open = dialogs();
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await settle();
      return [open, dialogs()];
    });
    expect(shown).toEqual([1, 0]);

    await page.getByRole("button", { name: "Add to folder" }).click();
    const picker = page.getByRole("dialog", { name: "Choose a folder" });
    await picker.getByRole("combobox").fill("ops");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Acme / Ops" }).waitFor();
    expect(drafts()).toEqual(["f-ops"]);

    await page.getByRole("button", { name: "Acme / Ops" }).click();
    await picker.getByRole("option", { name: "No folder" }).click();
    await page.getByRole("button", { name: "Add to folder" }).waitFor();
    expect(drafts()).toEqual(["f-ops", null]);

    // Once stopped, the choice still reaches the recording it names.
    const sessionId = recorder.sessionId!;
    await page.getByRole("button", { name: "Stop recording" }).first().click();
    await page.getByText("Saved · uploading").waitFor();
    await page.getByRole("button", { name: "Add to folder" }).click();
    await picker.getByRole("option", { name: "Acme" }).click();
    await expect.poll(() => recorder.finished.get(sessionId)?.folderId).toBe("f-acme");
    expect(errors).toEqual([]);
  });
});

describe("plain browser header", () => {
  it("offers the desktop app and explains recording", async () => {
    const pair = await control.tokens();
    const { page, errors } = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript((refresh) => {
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem("tev_refresh_token", refresh);
      }
    }, pair.refresh);
    await page.goto(`${env.origin}/`);
    await page.getByRole("heading", { name: "All conversations" }).waitFor(LONG);

    // The download page opens in a new tab (served here by the test, the network being closed).
    await page.context().route("https://app.tevlumen.ai/**", (route) => route.fulfill({ contentType: "text/html", body: "<title>Download</title>" }));
    const opened = page.context().waitForEvent("page");
    await page.getByRole("button", { name: "Download Tev for Linux" }).click();
    const tab = await opened;
    await tab.waitForLoadState();
    expect(tab.url()).toBe("https://app.tevlumen.ai/download");
    await tab.close();

    await page.getByRole("button", { name: "Record", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Recording is only available in the desktop app" });
    await dialog
      .getByText("Tev for Linux captures your meetings and calls right on your computer, with no bot joining. Download it, and your notes will be waiting here too.")
      .waitFor();
    await dialog.getByRole("button", { name: "Not now" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(pathOf(page)).toBe("/");
    expect(errors).toEqual([]);
  });

  it("is not shown in the desktop app", async () => {
    const { page } = await signedIn("/");
    await page.getByRole("heading", { name: "All conversations" }).waitFor(LONG);
    await page.getByRole("button", { name: "Record", exact: true }).waitFor();
    expect(await page.getByRole("button", { name: "Download Tev for Linux" }).count()).toBe(0);
  });
});
