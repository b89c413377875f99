// The signed-in shell: the getting-started checklist, note tabs, search while typing, and the
// Ask notices that belong to links and set-aside recordings.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { ShellHandler } from "./harness";
import { control, env, MEETING_ID, newPage, OTHER_MEETING_ID } from "./setup";
import { openSignedIn } from "./signed-in";

const PERSON_KEY_PREFIX = "tev.gettingStarted.v1:";

async function screenshot(page: Page, name: string) {
  if (!process.env.TEV_SCREENSHOTS) return;
  for (const dark of [false, true]) {
    await page.evaluate((d) => document.documentElement.classList.toggle("dark", d), dark);
    for (const [w, h] of [
      [1280, 800],
      [900, 700],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForTimeout(250);
      await page.screenshot({ path: `${process.env.TEV_SCREENSHOTS}/${name}-${w}${dark ? "-dark" : ""}.png` });
    }
  }
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
  await page.setViewportSize({ width: 1280, height: 800 });
}

/** A desktop whose notification access starts undetermined and is granted when asked. */
function desktop(mode: "ask" | "auto"): ShellHandler {
  let access = "undetermined";
  return async (cmd) => {
    if (cmd === "app_notifications_status") return access;
    if (cmd === "app_notifications_request") {
      access = "authorized";
      return access;
    }
    if (cmd === "meeting_settings_get") return { mode, endGraceMinutes: 2, silenceStopMinutes: 5, appOverrides: {}, firstRunNoticeShown: true };
    return undefined;
  };
}

const checklist = (page: Page) => page.getByRole("region", { name: "Getting started" });

describe("getting-started checklist", () => {
  it("shows the desktop steps, marks a step done, celebrates once and retires", async () => {
    const { page, errors, calls } = await openSignedIn("/", { handler: desktop("auto") });
    const list = checklist(page);
    await list.waitFor();
    // The meeting exists and automatic recording is on: two of four are done.
    await list.getByText("2 of 4").waitFor();
    const steps = list.getByRole("listitem");
    expect((await steps.allInnerTexts()).map((t) => t.replace(/\s*, done$/, ""))).toEqual(["Record your first call", "Record calls automatically", "Enable notifications", "Ask Tev a question"]);
    await list.getByRole("button", { name: /^Record your first call\s*, done$/ }).waitFor();
    await screenshot(page, "checklist");

    await list.getByRole("button", { name: "Enable notifications" }).click();
    await page.getByText("Notifications are on").waitFor();
    await list.getByRole("button", { name: /^Enable notifications\s*, done$/ }).waitFor();
    await list.getByText("3 of 4").waitFor();

    // Folding the list is remembered.
    await list.getByRole("button", { name: /Getting started/ }).click();
    expect(await list.getByRole("button", { name: "Ask Tev a question" }).count()).toBe(0);
    await list.getByRole("button", { name: /Getting started/ }).click();

    await list.getByRole("button", { name: "Ask Tev a question" }).click();
    await page.waitForURL(/\/ask$/);
    const field = page.getByRole("textbox", { name: "Ask Tev" });
    await field.fill("What did we decide?");
    await field.press("Enter");
    // The first chat finishes the list: it celebrates, then never shows again.
    await checklist(page).getByText("You’re all set").waitFor({ timeout: 45_000 });
    await screenshot(page, "checklist-done");
    const stored = await page.evaluate((prefix) => Object.entries(localStorage).filter(([k]) => k.startsWith(prefix)).map(([, v]) => JSON.parse(v)), PERSON_KEY_PREFIX);
    expect(stored).toEqual([expect.objectContaining({ shown: true, finished: true })]);
    const callsBefore = calls.length;
    const settingsRead = page.waitForResponse((r) => new URL(r.url()).pathname === "/v1/users/me/settings" && r.request().method() === "GET");
    await page.reload();
    // The page learns again all the list is made of: the meetings (the rail's count), the chats
    // (the history), the account's settings and the desktop's answers. Had it forgotten that the
    // list is finished, the list would be back, celebrating, by the turn after the last of them.
    await page.getByRole("link", { name: /^All meetings/ }).getByText("1", { exact: true }).waitFor();
    await page.getByRole("listitem").filter({ hasText: "What did we decide?" }).waitFor();
    await (await settingsRead).finished();
    await expect.poll(() => calls.slice(callsBefore).map((c) => c.cmd)).toEqual(expect.arrayContaining(["app_notifications_status", "meeting_settings_get"]));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(await checklist(page).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("sends a person who refuses notifications to the desktop's settings, and stays undone", async () => {
    const { page } = await openSignedIn("/", {
      handler: async (cmd) => (cmd === "app_notifications_status" || cmd === "app_notifications_request" ? "denied" : undefined),
    });
    const list = checklist(page);
    await list.getByRole("button", { name: "Enable notifications" }).click();
    await page.getByText("Turn them on in your desktop's notification settings.").waitFor();
    expect(await list.getByRole("button", { name: /^Enable notifications\s*, done$/ }).count()).toBe(0);
    // Without an answer from the detection settings, nothing else changed: "Record calls
    // automatically" opens its settings.
    await list.getByRole("button", { name: "Record calls automatically" }).click();
    await page.waitForURL(/\/settings\/recording$/);
  });
});

describe("getting-started checklist in a browser", () => {
  it("offers the browser steps; looking at the summary settings counts, uploading opens the import", async () => {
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
    const list = checklist(page);
    // The service holds one connected app and no conversation or chat yet.
    await list.getByText("1 of 4").waitFor({ timeout: 20_000 });
    expect((await list.getByRole("listitem").allInnerTexts()).map((t) => t.replace(/\s*, done$/, ""))).toEqual(["Upload your first conversation", "Ask Tev a question", "Connect your apps", "Pick your summary template"]);
    await list.getByRole("button", { name: /^Connect your apps\s*, done$/ }).waitFor();
    await screenshot(page, "checklist-browser");

    await list.getByRole("button", { name: "Pick your summary template" }).click();
    await page.waitForURL(/\/settings\/summary$/);
    await list.getByRole("button", { name: /^Pick your summary template\s*, done$/ }).waitFor();
    await list.getByText("2 of 4").waitFor();

    await list.getByRole("button", { name: /^Connect your apps/ }).click();
    await page.waitForURL(/\/settings\/connections$/);
    await list.getByRole("button", { name: "Upload your first conversation" }).click();
    await page.getByRole("dialog").waitFor();
    expect(errors).toEqual([]);
  });
});

describe("note tabs", () => {
  const tabs = (page: Page) => page.getByRole("navigation", { name: "Open notes" });

  it("opens a tab per meeting page, follows a rename, and closes to a neighbour then home", async () => {
    await control.meeting({ id: OTHER_MEETING_ID, title: "Design review", created_at: new Date().toISOString(), transcribe_status: "completed" });
    const { page, errors } = await openSignedIn(`/meetings/${MEETING_ID}`);
    await tabs(page).getByRole("link", { name: "Weekly sync" }).waitFor();
    await page.goto(`${env.origin}/meetings/${OTHER_MEETING_ID}`);
    await tabs(page).getByRole("link", { name: "Design review" }).waitFor();
    expect(await tabs(page).getByRole("link").allInnerTexts()).toEqual(["Weekly sync", "Design review"]);
    expect(await tabs(page).getByRole("link", { name: "Design review" }).getAttribute("aria-current")).toBe("page");

    // Renaming the meeting on its page renames its tab.
    await page.getByTestId("meeting-title").click();
    const title = page.getByRole("textbox", { name: "Meeting title" });
    await title.fill("Design review, round two");
    await title.press("Enter");
    await tabs(page).getByRole("link", { name: "Design review, round two" }).waitFor();
    await screenshot(page, "note-tabs");

    // Closing the current, last tab goes to the one before it; closing that one goes home.
    await tabs(page).getByRole("button", { name: "Close Design review, round two" }).click();
    await page.waitForURL(new RegExp(`/meetings/${MEETING_ID}$`));
    await tabs(page).getByRole("button", { name: "Close Weekly sync" }).click();
    await page.waitForURL(`${env.origin}/`);
    expect(await tabs(page).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("closes the tab of a meeting that can no longer be opened", async () => {
    const { page } = await openSignedIn(`/meetings/${MEETING_ID}`);
    await tabs(page).getByRole("link", { name: "Weekly sync" }).waitFor();
    await control.fault({ path: `/meetings/${MEETING_ID}`, method: "GET", status: 404, times: 5 });
    await page.reload();
    await page.getByText("We couldn’t find this note").waitFor();
    await expect.poll(() => tabs(page).count()).toBe(0);
  });
});

describe("search while typing", () => {
  it("shows placeholder rows instead of the previous answer until the new one arrives", async () => {
    const { page } = await openSignedIn("/");
    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Home" }).waitFor();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("option", { name: /Weekly sync/ }).waitFor();
    // The next answer is slow: the old result is not offered meanwhile.
    await control.fault({ path: "/meetings", method: "GET", delay_ms: 1500 });
    await dialog.getByPlaceholder("Search notes and transcripts").fill("nothing like this");
    await dialog.getByLabel("Searching").waitFor();
    expect(await dialog.getByRole("option").count()).toBe(0);
    await screenshot(page, "search-waiting");
    await page.keyboard.press("Enter");
    await dialog.getByText("No notes match that search.").waitFor();
    expect(page.url()).toBe(`${env.origin}/`);
  });
});

describe("Ask notices", () => {
  it("says a playbook link without a playbook doesn’t work, once, and leaves the address clean", async () => {
    const { page } = await openSignedIn("/ask?run=abc123&playbook=not-a-guid");
    await page.getByText("That playbook link doesn’t work.").waitFor();
    await page.waitForURL(`${env.origin}/ask`);
    expect((await control.requests("/chat/global", "POST")).length).toBe(0);
  });

  it("keeps a set-aside recording named only by the playbook run on it", async () => {
    await control.call("POST", "/__fake-life/meetings", { id: OTHER_MEETING_ID, stage: "discarded", title: "Mic check" });
    const { access } = await control.tokens();
    const listed = await control.api<{ playbooks: Array<{ id: string; slug: string }> }>("GET", "/playbooks?scope=meeting", undefined, access);
    const playbookId = listed.body.playbooks.find((p) => p.slug === "follow-up")!.id;
    const { page } = await openSignedIn("/");
    await page.goto(`${env.origin}/ask?playbook=${playbookId}&meeting=${OTHER_MEETING_ID}&run=tok1&q=for%20the%20team`);
    const alert = page.getByRole("alert").filter({ hasText: "This recording was set aside" });
    await alert.waitFor({ timeout: 20_000 });
    await alert.getByRole("button", { name: "Keep" }).click();
    await page.getByText("Kept. You can ask about it now.").waitFor();
    expect(await control.requests(`/meetings/${OTHER_MEETING_ID}/restore`, "POST")).toHaveLength(1);
  });
});

describe("drag data", () => {
  it("puts a dragged meeting on the browser's drag for other views to read", async () => {
    const { page } = await openSignedIn("/");
    const link = page.getByRole("list", { name: "Meetings" }).getByRole("link", { name: "Weekly sync" });
    await link.waitFor();
    const carried = await link.evaluate((el) => {
      const transfer = new DataTransfer();
      el.dispatchEvent(new DragEvent("dragstart", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      // A script-made transfer keeps no effect; the data is what other views read.
      const data = { json: transfer.getData("application/x-tev-organization") };
      el.dispatchEvent(new DragEvent("dragend", { dataTransfer: transfer, bubbles: true }));
      return data;
    });
    expect(JSON.parse(carried.json)).toEqual({ kind: "meeting", meetingId: MEETING_ID, folderId: null });
  });
});
