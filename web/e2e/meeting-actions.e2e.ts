// The meeting page's actions and the meeting row's menu against the fake service: the row menu,
// exports, filing, attachments, to-dos, keeping a discarded note, rewrites, maps, versions and
// the transcript's speakers.
import type { Page, Response } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { installFakeShell, screenshot, screenshotSizes, type ShellCall } from "./harness";
import { control, env, MEETING_ID, newPage, OTHER_MEETING_ID } from "./setup";

const RENAME_FAILED = "Could not update the title. Please try again.";

const LONG = { timeout: 20_000 };
const PRIMARY_ID = "5a1c3f0e-8d0b-4b8e-9a57-1f2e3d4c5b6a";
const SECOND_ID = "6b2d4a1f-9e1c-4c9f-8b68-2a3f4e5d6c7b";
// A ready meeting's notes in two versions: the primary one and a second written with "Standup".
const TWO_VERSIONS = [
  { id: PRIMARY_ID, is_primary: true, summary: "# Launch sync\n\n## Overview\nThe first version.", template_id: null, template_name: null },
  { id: SECOND_ID, is_primary: false, summary: "# Launch sync\n\n## Overview\nThe second version.", template_id: "tpl-standup", template_name: "Standup" },
];

async function lifeMeeting(fields: Record<string, unknown>) {
  return control.call("POST", "/__fake-life/meetings", { id: MEETING_ID, ...fields });
}

async function open(path = `/meetings/${MEETING_ID}`, prepare?: (page: Page) => Promise<void>): Promise<{ page: Page; errors: string[]; calls: ShellCall[] }> {
  const shell = new AccountShell(control);
  await shell.signIn();
  const { page, errors } = await newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await prepare?.(page);
  const calls = await installFakeShell(page, async (cmd, args) => (cmd === "save_file" ? null : shell.handle(cmd, args)));
  await page.goto(env.origin + path);
  return { page, errors, calls };
}

/** A meeting with two versions of its notes, opened on the second. */
async function openSecondVersion() {
  await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
  const opened = await open();
  const editor = opened.page.getByRole("textbox", { name: "Notes" });
  await editor.getByText("The first version.").waitFor(LONG);
  await opened.page.getByRole("button", { name: "Versions 2" }).click();
  await opened.page.getByRole("menuitem", { name: "Standup" }).click();
  await editor.getByText("The second version.").waitFor(LONG);
  return { ...opened, editor };
}

const requests = (path: string, method: string) => control.requests(path, method);

const bodies = async (path: string, method: string) => (await requests(path, method)).map((r) => r.body);

/**
 * Resolves once the page has the answers of the reads of the meeting and its summaries that the
 * next notes save starts. Call it before the save can begin.
 */
function rereadAfterSave(page: Page): Promise<unknown> {
  const answered = (method: string, path: string) => (r: Response) =>
    r.request().method() === method && new URL(r.url()).pathname === `/v1/meetings/${MEETING_ID}${path}`;
  return page
    .waitForResponse(answered("PUT", "/summary"), LONG)
    .then(() => Promise.all([page.waitForResponse(answered("GET", ""), LONG), page.waitForResponse(answered("GET", "/summaries"), LONG)]));
}

async function rowMenu(page: Page, title = "Launch sync") {
  await page.getByRole("button", { name: `More for ${title}` }).first().click(LONG);
  return page.getByRole("menu", { name: title });
}

describe("a meeting row's menu", () => {
  it("opens the meeting in a tab of its own and renames it", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open("/");
    let menu = await rowMenu(page);
    expect(await menu.getByRole("menuitem").allInnerTexts()).toEqual(["Open in new tab", "Edit Title", "Share Summary", "Export", "Delete conversation"]);
    await menu.getByRole("menuitem", { name: "Open in new tab" }).click();
    await page.getByRole("navigation", { name: "Open notes" }).getByText("Launch sync").waitFor(LONG);
    expect(new URL(page.url()).pathname).toBe("/");

    menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Edit Title" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit title" });
    const field = dialog.getByRole("textbox", { name: "Note title" });
    await field.fill("  Launch sync, final  ");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.locator("#main-scroll").getByRole("link", { name: "Launch sync, final" }).waitFor(LONG);
    expect(await bodies(`/meetings/${MEETING_ID}`, "PUT")).toEqual([{ title: "Launch sync, final" }]);
    // The open tab takes the new name.
    await page.getByRole("navigation", { name: "Open notes" }).getByText("Launch sync, final").waitFor(LONG);
    expect(errors).toEqual([]);
  });

  it("keeps the old title and says so when the rename is refused", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open("/");
    await control.fault({ path: `/meetings/${MEETING_ID}`, method: "PUT", status: 500, body: { error: { message: "no" } } });
    const menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Edit Title" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit title" });
    await dialog.getByRole("textbox", { name: "Note title" }).fill("Renamed");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("alert").getByText("Could not update the title. Please try again.").waitFor(LONG);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.locator("#main-scroll").getByRole("link", { name: "Launch sync", exact: true }).waitFor();

    // The dialog can be left while a rename waits; a refusal after it went is told as a notice.
    await control.fault({ path: `/meetings/${MEETING_ID}`, method: "PUT", hold: true, status: 500, body: { error: { message: "no" } } });
    await (await rowMenu(page)).getByRole("menuitem", { name: "Edit Title" }).click();
    await dialog.getByRole("textbox", { name: "Note title" }).fill("Renamed again");
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}`, "PUT")).length, LONG).toBe(2);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await control.release({ path: `/meetings/${MEETING_ID}` });
    await page.getByText("Could not update the title. Please try again.").waitFor(LONG);
    await page.locator("#main-scroll").getByRole("link", { name: "Launch sync", exact: true }).waitFor();
  });

  it("shares, downloads and opens the export dialog only for ready notes", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, calls } = await open("/");
    let menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Share Summary" }).click();
    await page.getByRole("dialog", { name: "Share these notes" }).getByText("These notes are private. Create a link to let someone else read them.").waitFor(LONG);
    await page.keyboard.press("Escape");

    menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Export" }).click();
    const sub = page.getByRole("menu", { name: "Export" });
    expect(await sub.getByRole("menuitem").allInnerTexts()).toEqual(["Download Markdown (.md)", "Download PDF (.pdf)", "To Notion, Slack or Drive…"]);
    await sub.getByRole("menuitem", { name: "Download Markdown (.md)" }).click();
    await expect.poll(() => calls.filter((c) => c.cmd === "save_file").length, LONG).toBe(1);
    expect(calls.find((c) => c.cmd === "save_file")!.headers).toEqual({ "x-tev-file-name": "Launch%20sync.md" });

    menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Export" }).click();
    await page.getByRole("menu", { name: "Export" }).getByRole("menuitem", { name: "To Notion, Slack or Drive…" }).click();
    await page.getByRole("dialog", { name: "Export meeting" }).getByText("Send this meeting's summary or action items to a connected app.").waitFor(LONG);

    await page.keyboard.press("Escape");
    await lifeMeeting({ stage: "transcribing" });
    await page.reload();
    menu = await rowMenu(page);
    expect(await menu.getByRole("menuitem").allInnerTexts()).toEqual(["Open in new tab", "Edit Title", "Delete conversation"]);
  });

  it("deletes the meeting and closes its tab", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open("/");
    let menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Open in new tab" }).click();
    const tabs = page.getByRole("navigation", { name: "Open notes" });
    await tabs.getByText("Launch sync").waitFor(LONG);
    menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Delete conversation" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete conversation" });
    // The dialog can be left while the delete waits; the delete still ends.
    await control.fault({ path: `/meetings/${MEETING_ID}`, method: "DELETE", hold: true });
    await dialog.getByRole("button", { name: "Delete" }).click();
    await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}`, "DELETE")).length, LONG).toBe(1);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await control.release({ path: `/meetings/${MEETING_ID}` });
    await page.getByText("Deleted “Launch sync”.").waitFor(LONG);
    await page.locator("#main-scroll").getByRole("link", { name: "Launch sync" }).waitFor({ state: "detached" });
    expect(await tabs.getByText("Launch sync").count()).toBe(0);
    expect(await requests(`/meetings/${MEETING_ID}`, "DELETE")).toHaveLength(1);
  });
});

describe("export to an app", () => {
  // The meeting row's menu is where an export to an app starts.
  async function exportDialog(page: Page) {
    const menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Export" }).click();
    await page.getByRole("menu", { name: "Export" }).getByRole("menuitem", { name: "To Notion, Slack or Drive…" }).click();
    return page.getByRole("dialog", { name: "Export meeting" });
  }

  it("sends the summary to Notion with a chosen page, and Slack only with a channel", async () => {
    await control.call("POST", "/__fake-integrations/set", { connected: ["google_calendar", "notion", "slack", "linear"] });
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open("/");
    let dialog = await exportDialog(page);
    expect(await dialog.getByRole("group", { name: "Summary" }).getByRole("button").allInnerTexts()).toEqual(["Notion", "Slack"]);
    expect(await dialog.getByRole("group", { name: "Action items" }).getByRole("button").allInnerTexts()).toEqual(["Linear"]);
    await dialog.getByRole("button", { name: "Notion" }).click();
    await dialog.getByText("Destination in Notion (optional)").waitFor();
    await dialog.getByRole("option", { name: "Team wiki" }).click();
    await dialog.getByRole("button", { name: "Export" }).click();
    await dialog.getByText("Summary exported to Notion.").waitFor(LONG);
    await dialog.getByRole("button", { name: "Open in Notion" }).waitFor();
    expect(await bodies("/integrations/exports/meeting-summary", "POST")).toEqual([
      { meeting_id: MEETING_ID, target: "notion", options: { notion_parent_page_id: "p2" } },
    ]);
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });

    // Closing reset the dialog: it opens on the choices again.
    dialog = await exportDialog(page);
    await dialog.getByRole("button", { name: "Slack" }).click();
    await dialog.getByText("Destination in Slack", { exact: true }).waitFor();
    expect(await dialog.getByRole("button", { name: "Export" }).isDisabled()).toBe(true);
    await dialog.getByRole("textbox", { name: "Search…" }).fill("sal");
    await dialog.getByRole("option", { name: "#sales" }).click();
    await dialog.getByRole("button", { name: "Export" }).click();
    await dialog.getByText("Summary exported to Slack.").waitFor(LONG);
    expect((await bodies("/integrations/exports/meeting-summary", "POST"))[1]).toEqual({ meeting_id: MEETING_ID, target: "slack", options: { slack_channel_id: "c2" } });
    expect(errors).toEqual([]);
  });

  it.each([
    ["a refused summary shows the app's message", "Notion", "Archived page", "That destination is archived"],
    ["action items with some failures", "Linear", "Platform", "Created 2 Linear items; 1 failed."],
    ["action items none of which were made", "Linear", "Archived team", "Team not found"],
  ])("%s", async (_name, app, destination, text) => {
    await control.call("POST", "/__fake-integrations/set", { connected: ["notion", "linear"] });
    await lifeMeeting({ stage: "ready" });
    const { page } = await open("/");
    const dialog = await exportDialog(page);
    await dialog.getByRole("button", { name: app }).click();
    await dialog.getByRole("option", { name: destination }).click();
    await dialog.getByRole("button", { name: "Export" }).click();
    await dialog.getByText(text).waitFor(LONG);
  });

  it("offers Done on every screen, and closing starts over", async () => {
    await control.call("POST", "/__fake-integrations/set", { connected: ["notion", "slack"] });
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open("/");
    let dialog = await exportDialog(page);
    await dialog.getByRole("group", { name: "Summary" }).waitFor(LONG);
    await dialog.getByRole("button", { name: "Done" }).waitFor();
    await dialog.getByRole("button", { name: "Slack" }).click();
    await dialog.getByRole("option", { name: "#sales" }).click(LONG);
    await screenshotSizes(page, "export-destination");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });

    dialog = await exportDialog(page);
    await dialog.getByRole("group", { name: "Summary" }).waitFor(LONG);
    expect(await dialog.getByRole("listbox").count()).toBe(0);
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await requests("/integrations/exports/meeting-summary", "POST")).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("without connected apps points to the integrations settings", async () => {
    await control.call("POST", "/__fake-integrations/set", { connected: ["google_calendar"] });
    await lifeMeeting({ stage: "ready" });
    const { page } = await open("/");
    const dialog = await exportDialog(page);
    await dialog.getByText("No export destinations connected yet.").waitFor(LONG);
    await dialog.getByRole("button", { name: "Done" }).waitFor();
    await dialog.getByRole("link", { name: "Integrations settings" }).click();
    // "/settings/integrations" leads to the connections page.
    await expect.poll(() => new URL(page.url()).pathname).toBe("/settings/connections");
  });
});

describe("filing, attachments and to-dos", () => {
  const FOLDERS = [
    { id: "f-clients", name: "Clients", position: 0 },
    { id: "f-hiring", name: "Hiring", position: 1 },
  ];

  it("files the meeting from the header and changes an automatic filing from the details", async () => {
    await control.call("POST", "/__fake-main/folders", { folders: FOLDERS });
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    const header = page.locator("main header + div");
    await header.getByRole("button", { name: "Select folder" }).click(LONG);
    await page.getByRole("option", { name: "Clients" }).click();
    await header.getByRole("button", { name: "Folder: Clients" }).waitFor(LONG);
    expect(await bodies(`/meetings/${MEETING_ID}`, "PUT")).toEqual([{ folder_id: "f-clients" }]);

    await lifeMeeting({ stage: "ready", folder_id: "f-hiring", folder: { id: "f-hiring", name: "Hiring" }, folder_assigned_by: "auto", auto_filed_confidence: 0.9 });
    await page.reload();
    const details = page.getByRole("complementary", { name: "Details" });
    await details.getByText("Filed automatically ·").waitFor(LONG);
    await details.getByRole("button", { name: "Change" }).click();
    await page.getByRole("option", { name: "No folder" }).click();
    await header.getByRole("button", { name: "Select folder" }).waitFor(LONG);
    expect((await bodies(`/meetings/${MEETING_ID}`, "PUT")).at(-1)).toEqual({ folder_id: null });
    expect(await details.getByText("Filed automatically ·").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("lists the attachments with their sizes and download links", async () => {
    await lifeMeeting({
      stage: "ready",
      attachments_count: 2,
      attachments: [
        { id: "a1", file_name: "Launch deck.pdf", size_bytes: 2_500_000, content_type: "application/pdf", download_url: "https://files.example.com/deck.pdf" },
        { id: "a2", file_name: "notes.txt", size_bytes: 900, content_type: "text/plain", download_url: "javascript:alert(1)" },
      ],
    });
    const { page } = await open();
    const section = page.getByRole("region", { name: /^Attachments/ });
    await section.getByText("Launch deck.pdf").waitFor(LONG);
    await section.getByText("2.4 MB").waitFor();
    await section.getByText("900 B").waitFor();
    expect(await section.getByRole("link", { name: "Download Launch deck.pdf" }).getAttribute("href")).toBe("https://files.example.com/deck.pdf");
    // An address that is not http(s) is never offered as a link.
    expect(await section.getByRole("link", { name: "Download notes.txt" }).count()).toBe(0);
  });

  it("reads no attachments for a meeting that has none", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("textbox", { name: "Notes" }).waitFor(LONG);
    await page.getByRole("region", { name: /^To-dos/ }).waitFor(LONG);
    expect(await requests(`/meetings/${MEETING_ID}/attachments`, "GET")).toEqual([]);
  });

  it("shows the to-dos as rows, marks one done with undo, and puts it back when refused", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    const todos = page.getByRole("region", { name: /^To-dos/ });
    await todos.getByText("Draft the customer email").waitFor(LONG);
    await todos.getByText(/^Was due /).waitFor();
    await todos.getByRole("button", { name: "Draft email" }).waitFor();
    await todos.getByRole("button", { name: "Ask Tev" }).waitFor();
    expect(await todos.getByRole("link", { name: "Open the conversation" }).count()).toBe(0);
    const first = todos.getByRole("listitem").filter({ hasText: "Draft the customer email" });
    await first.getByRole("button", { name: "Mark done" }).click();
    await first.getByRole("button", { name: "Mark not done" }).waitFor();
    await page.getByText("Marked done").waitFor(LONG);
    await page.getByRole("button", { name: "Undo" }).click();
    await first.getByRole("button", { name: "Mark done" }).waitFor(LONG);
    const patches = (await control.requests()).filter((r) => r.method === "PATCH" && r.path.startsWith("/action-items/"));
    expect(patches.map((r) => r.body)).toEqual([{ status: "done" }, { status: "open" }]);

    // A refusal puts the row back as it was.
    await control.fault({ path: patches[0].path, method: "PATCH", status: 500, body: { error: { message: "no" } } });
    await first.getByRole("button", { name: "Mark done" }).click();
    await page.getByText("Could not update that to-do.").waitFor(LONG);
    await first.getByRole("button", { name: "Mark done" }).waitFor();

    // Reopening a done one that is refused says the same and keeps it done.
    const done = todos.getByRole("listitem").filter({ hasText: "Publish support articles" });
    await control.fault({ path: "/action-items/*", method: "PATCH", status: 500, body: { error: { message: "no" } } });
    await done.getByRole("button", { name: "Mark not done" }).click();
    await expect.poll(() => page.getByText("Could not update that to-do.").count(), LONG).toBe(2);
    await done.getByRole("button", { name: "Mark not done" }).waitFor();
    expect(await page.getByText("Could not reopen that to-do.").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("asks Tev about a to-do without actions", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    const row = page.getByRole("region", { name: /^To-dos/ }).getByRole("listitem").filter({ hasText: "Book the go/no-go call" });
    await row.getByRole("button", { name: "Ask Tev" }).click(LONG);
    await expect.poll(() => new URL(page.url()).pathname).toBe("/ask");
    // Ask sends the question at once, about this meeting.
    await page.getByText("Help me get this to-do done: \"Book the go/no-go call for Monday at 16:00\". Use what was said in this conversation").first().waitFor(LONG);
  });
});

describe("the page's bar", () => {
  it("shows the meeting's title once the title has scrolled away", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("region", { name: /^To-dos/ }).waitFor(LONG);
    const barTitle = page.getByTestId("header-title");
    expect(await barTitle.count()).toBe(0);
    await page.evaluate(() => document.getElementById("main-scroll")!.scrollTo(0, 100_000));
    await barTitle.getByText("Launch sync").waitFor(LONG);
    await page.evaluate(() => document.getElementById("main-scroll")!.scrollTo(0, 0));
    await barTitle.waitFor({ state: "detached" });
  });

  it("offers the downloads, the mind map and delete under More actions, and no export to an app", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    expect(await page.getByRole("menu", { name: "More actions" }).getByRole("menuitem").allInnerTexts()).toEqual([
      "Download Markdown (.md)",
      "Download PDF (.pdf)",
      "Open mind map",
      "Delete conversation",
    ]);
  });
});

describe("renaming on the page", () => {
  it("saves a title the person leaves by clicking elsewhere, and keeps a refused one open with what was typed", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    await page.getByTestId("meeting-title").click(LONG);
    const field = page.getByRole("textbox", { name: "Meeting title" });
    await field.fill("  Launch sync, final  ");
    await page.getByRole("tab", { name: "Notes" }).click();
    await page.getByTestId("meeting-title").getByText("Launch sync, final").waitFor(LONG);
    await expect.poll(() => bodies(`/meetings/${MEETING_ID}`, "PUT"), LONG).toEqual([{ title: "Launch sync, final" }]);
    expect(errors).toEqual([]);

    await control.fault({ path: `/meetings/${MEETING_ID}`, method: "PUT", status: 500, body: { error: { message: "no" } } });
    await page.getByTestId("meeting-title").click();
    await field.fill("Launch retro");
    await field.press("Enter");
    await page.getByText("Could not update the title. Please try again.").waitFor(LONG);
    expect(await field.inputValue()).toBe("Launch retro");
    await screenshotSizes(page, "title-refused");
    // Saved on the next try, the title reads as typed.
    await field.press("Enter");
    await page.getByTestId("meeting-title").getByText("Launch retro").waitFor(LONG);
    expect(await page.getByText("Could not update the title. Please try again.").count()).toBe(0);
    expect((await bodies(`/meetings/${MEETING_ID}`, "PUT")).at(-1)).toEqual({ title: "Launch retro" });
  });
});

describe("a rename refused after the person left the page", () => {
  const PUT = `/meetings/${MEETING_ID}`;
  const keptTitles = (page: Page) => page.evaluate(() => Object.keys(localStorage).filter((k) => /^tev\.unsent\.v1:[^:]+:title:/.test(k)));

  it("is told where the person is, and what was typed is offered on return and saved then", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    // Held, so the refusal surely comes after the page went.
    await control.fault({ path: PUT, method: "PUT", hold: true, status: 503, body: { error: { message: "Service unavailable" } } });
    await page.getByTestId("meeting-title").click(LONG);
    const field = page.getByRole("textbox", { name: "Meeting title" });
    await field.fill("Launch retro");
    await page.getByRole("link", { name: "Home", exact: true }).click();
    await page.getByRole("tablist", { name: "Views" }).waitFor({ state: "detached", ...LONG });
    await expect.poll(() => bodies(PUT, "PUT"), LONG).toEqual([{ title: "Launch retro" }]);
    expect((await control.release({ path: PUT })).released).toBe(1);
    await page
      .getByText("Couldn’t rename “Launch sync” to “Launch retro”. The new title is kept on this computer and offered when you open the meeting again.")
      .waitFor(LONG);
    await screenshotSizes(page, "title-refused-after-leaving");
    expect(await keptTitles(page)).toHaveLength(1);

    // Back on the meeting: the typed title with the refusal; the service works again, Enter saves it.
    await page.goBack();
    await expect.poll(() => field.inputValue(), LONG).toBe("Launch retro");
    await page.getByText(RENAME_FAILED).waitFor(LONG);
    // The notice said where the title would be; here it is, so the notice goes.
    await expect.poll(() => page.locator('[data-sonner-toast][data-removed="false"]', { hasText: "Couldn’t rename" }).count(), LONG).toBe(0);
    await screenshotSizes(page, "title-offered-on-return");
    await field.press("Enter");
    await page.getByTestId("meeting-title").getByText("Launch retro").waitFor(LONG);
    expect(await bodies(PUT, "PUT")).toEqual([{ title: "Launch retro" }, { title: "Launch retro" }]);
    expect((await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`)).meeting.title).toBe("Launch retro");
    expect(await keptTitles(page)).toEqual([]);
    expect(await page.getByText(RENAME_FAILED).count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe("a refused rename told and kept", () => {
  const PUT = `/meetings/${MEETING_ID}`;
  const keptTitles = (page: Page) => page.evaluate(() => Object.keys(localStorage).filter((k) => /^tev\.unsent\.v1:[^:]+:title:/.test(k)));
  const KEPT = "Couldn’t rename “Launch sync” to “Launch retro”. The new title is kept on this computer and offered when you open the meeting again.";
  const keptNotice = (page: Page) => page.locator('[data-sonner-toast][data-removed="false"]', { hasText: "Couldn’t rename" });

  /** The meeting's page with "Launch retro" typed in its title field and Home clicked, the service refusing it as `fault` says. */
  async function renameAndGoHome(fault: Record<string, unknown>) {
    await lifeMeeting({ stage: "ready" });
    const opened = await open();
    await control.fault({ path: PUT, method: "PUT", status: 503, body: { error: { message: "Service unavailable" } }, ...fault });
    await opened.page.getByTestId("meeting-title").click(LONG);
    await opened.page.getByRole("textbox", { name: "Meeting title" }).fill("Launch retro");
    await opened.page.getByRole("link", { name: "Home", exact: true }).click();
    await opened.page.getByRole("tablist", { name: "Views" }).waitFor({ state: "detached", ...LONG });
    return opened;
  }

  it("is told on Home when the service refuses it at once, and offered on return", async () => {
    const { page, errors } = await renameAndGoHome({});
    await keptNotice(page).getByText(KEPT).waitFor(LONG);
    await screenshotSizes(page, "title-refused-at-once-home");
    await page.goBack();
    await expect.poll(() => page.getByRole("textbox", { name: "Meeting title" }).inputValue(), LONG).toBe("Launch retro");
    await page.getByText(RENAME_FAILED).waitFor(LONG);
    await expect.poll(() => keptNotice(page).count(), LONG).toBe(0);
    expect(await bodies(PUT, "PUT")).toEqual([{ title: "Launch retro" }]);
    expect(errors).toEqual([]);
  });

  it("is superseded by a rename from the list that the service takes: neither offered nor sent again", async () => {
    const { page, errors } = await renameAndGoHome({ hold: true });
    await expect.poll(() => bodies(PUT, "PUT"), LONG).toEqual([{ title: "Launch retro" }]);
    expect((await control.release({ path: PUT })).released).toBe(1);
    await keptNotice(page).getByText(KEPT).waitFor(LONG);
    expect(await keptTitles(page)).toHaveLength(1);

    const menu = await rowMenu(page);
    await menu.getByRole("menuitem", { name: "Edit Title" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit title" });
    await dialog.getByRole("textbox", { name: "Note title" }).fill("Launch review");
    await dialog.getByRole("textbox", { name: "Note title" }).press("Enter");
    await dialog.waitFor({ state: "detached", ...LONG });
    // The notice promised the older title on the meeting's page; it is no longer kept.
    await expect.poll(() => keptNotice(page).count(), LONG).toBe(0);
    expect(await keptTitles(page)).toEqual([]);

    await page.locator("#main-scroll").getByRole("link", { name: "Launch review" }).click(LONG);
    await page.getByTestId("meeting-title").getByText("Launch review").waitFor(LONG);
    await page.getByRole("tab", { name: "Notes" }).click();
    expect(await page.getByRole("textbox", { name: "Meeting title" }).count()).toBe(0);
    expect(await page.getByText(RENAME_FAILED).count()).toBe(0);
    expect(await bodies(PUT, "PUT")).toEqual([{ title: "Launch retro" }, { title: "Launch review" }]);
    expect((await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`)).meeting.title).toBe("Launch review");
    expect(errors).toEqual([]);
  });

  it("is superseded by a newer rename on the page answered before it: the newer title stays, nothing is offered", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    await control.fault({ path: PUT, method: "PUT", hold: true, status: 503, body: { error: { message: "Service unavailable" } } });
    const title = page.getByTestId("meeting-title");
    const field = page.getByRole("textbox", { name: "Meeting title" });
    await title.click(LONG);
    await field.fill("Launch retro");
    await field.press("Enter");
    await expect.poll(() => bodies(PUT, "PUT"), LONG).toEqual([{ title: "Launch retro" }]);
    await title.click();
    await field.fill("Launch review");
    await field.press("Enter");
    await expect.poll(async () => (await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`)).meeting.title, LONG).toBe("Launch review");
    const refused = page.waitForResponse((r) => r.request().method() === "PUT" && r.status() === 503, LONG);
    expect((await control.release({ path: PUT })).released).toBe(1);
    await refused;
    // A moment for the page to act on the refusal.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    await title.getByText("Launch review").waitFor(LONG);
    expect(await field.count()).toBe(0);
    expect(await page.getByText(RENAME_FAILED).count()).toBe(0);
    expect(await keptNotice(page).count()).toBe(0);
    expect(await keptTitles(page)).toEqual([]);
    // Opened again, the meeting reads as the service holds it.
    await page.reload();
    await title.getByText("Launch review").waitFor(LONG);
    expect(await field.count()).toBe(0);
    expect(await bodies(PUT, "PUT")).toEqual([{ title: "Launch retro" }, { title: "Launch review" }]);
    expect(errors).toEqual([]);
  });
});

describe("keeping, rewriting and versions", () => {
  it("a refused keep puts the note back as discarded and says why", async () => {
    await lifeMeeting({ stage: "discarded", discard_reason: "too_short" });
    const { page } = await open();
    await page.getByText("Tev discarded this recording.").waitFor(LONG);
    await control.fault({ path: `/meetings/${MEETING_ID}/restore`, method: "POST", status: 409, delay_ms: 1_500, body: { error: { message: "missing", code: "chunk_missing" } } });
    await page.getByRole("button", { name: "Keep this note" }).click();
    // Kept at once, before the service answers.
    await page.getByText("Tev discarded this recording.").waitFor({ state: "detached" });
    await page.getByText("Some of the audio didn't arrive.").waitFor(LONG);
    await page.getByText("Tev discarded this recording.").waitFor(LONG);
    await page.getByRole("button", { name: "Keep this note" }).waitFor();
  });

  it("a row's keep shows the note kept in the list and on its page at once", async () => {
    await lifeMeeting({ stage: "discarded", discard_reason: "too_short" });
    const { page } = await open();
    await page.getByText("Tev discarded this recording.").waitFor(LONG);
    await page.getByRole("link", { name: "Home", exact: true }).click();
    const row = page.locator("#main-scroll").getByRole("listitem").filter({ hasText: "Launch sync" });
    await row.getByText("Discarded").waitFor(LONG);
    await control.fault({ path: `/meetings/${MEETING_ID}/restore`, method: "POST", delay_ms: 4_000 });
    await row.getByRole("button", { name: "Keep" }).click();
    await row.getByText("Discarded").waitFor({ state: "detached" });
    // The page, opened while the service still works on it, already shows the note kept.
    await row.getByRole("link", { name: "Launch sync" }).click();
    await page.getByRole("heading", { name: "Launch sync" }).first().waitFor(LONG);
    expect(await page.getByText("Tev discarded this recording.").count()).toBe(0);
    expect(await requests(`/meetings/${MEETING_ID}/restore`, "POST")).toHaveLength(1);
  });

  it("a row's refused keep puts the row back and says why in the page's words", async () => {
    await lifeMeeting({ stage: "discarded", discard_reason: "too_short" });
    const { page } = await open("/");
    const row = page.locator("#main-scroll").getByRole("listitem").filter({ hasText: "Launch sync" });
    await row.getByText("Discarded").waitFor(LONG);
    for (const [body, text] of [
      [{ error: { message: "missing", code: "chunk_missing" } }, "Some of the audio didn't arrive."],
      [{ error: { message: "worker pool exhausted" } }, "Could not restore this meeting. Please try again."],
    ] as const) {
      await control.fault({ path: `/meetings/${MEETING_ID}/restore`, method: "POST", status: 409, delay_ms: 1_000, body });
      await row.getByRole("button", { name: "Keep" }).click();
      await row.getByText("Discarded").waitFor({ state: "detached" });
      await page.getByText(text).waitFor(LONG);
      await row.getByText("Discarded").waitFor(LONG);
      await row.getByRole("button", { name: "Keep" }).waitFor();
    }
    expect(await page.getByText("worker pool exhausted").count()).toBe(0);
  });

  it("the restore button goes when the service has no restore", async () => {
    await lifeMeeting({ stage: "discarded" });
    const { page } = await open();
    await control.fault({ path: `/meetings/${MEETING_ID}/restore`, method: "POST", status: 404 });
    await page.getByRole("button", { name: "Keep this note" }).click(LONG);
    await page.getByRole("button", { name: "Keep this note" }).waitFor({ state: "detached", timeout: 20_000 });
    await page.getByText("Tev discarded this recording.").waitFor();
  });

  it("rewrites from the template picker and reports a failure in its own words", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("button", { name: "Auto Detect" }).click(LONG);
    const dialog = page.getByRole("dialog", { name: "Rewrite notes" });
    await dialog.getByRole("region", { name: "Essentials" }).waitFor(LONG);
    for (const group of ["Your templates", "Essentials", "Team", "Shared by others"]) await dialog.getByRole("region", { name: group }).waitFor();
    await dialog.getByRole("region", { name: "Your templates" }).getByText("Client check-in").click();
    await control.fault({ path: `/meetings/${MEETING_ID}/summaries`, method: "POST", status: 500, body: { error: { message: "worker pool exhausted" } } });
    await dialog.getByRole("button", { name: "Rewrite" }).click();
    await page.getByText("Could not regenerate the summary. Please try again.").waitFor(LONG);
    expect(await page.getByText("worker pool exhausted").count()).toBe(0);
    expect(await bodies(`/meetings/${MEETING_ID}/summaries`, "POST")).toEqual([{ templateId: "tpl-mine" }]);
    // The notes are back, editable.
    await page.getByRole("textbox", { name: "Notes" }).waitFor();
  });

  it("copies the shown notes as Markdown, reads Copied for a moment, and is not offered while a rewrite runs", async () => {
    await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
    const { page, errors } = await open();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    const copy = page.getByRole("button", { name: "Copy", exact: true });
    await copy.hover(LONG);
    await page.getByText("Copy summary").first().waitFor();
    await copy.click();
    await page.getByText("Summary copied").waitFor(LONG);
    await page.getByRole("button", { name: "Copied", exact: true }).waitFor();
    await screenshot(page, "summary-copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(TWO_VERSIONS[0].summary);
    await copy.waitFor(LONG);

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
    });
    await copy.click();
    await page.getByText("Could not copy the summary.").waitFor(LONG);
    expect(await page.getByRole("button", { name: "Copied", exact: true }).count()).toBe(0);

    await page.getByRole("button", { name: "Auto Detect" }).click();
    const dialog = page.getByRole("dialog", { name: "Rewrite notes" });
    await dialog.getByRole("region", { name: "Your templates" }).getByText("Client check-in").click(LONG);
    await dialog.getByRole("button", { name: "Rewrite" }).click();
    await page.getByText("Rewriting notes with Client check-in…").waitFor(LONG);
    expect(await copy.count()).toBe(0);
    await control.call("POST", "/__fake-life/advance", { id: MEETING_ID });
    await page.getByRole("textbox", { name: "Notes" }).getByText("Overview (rewritten)").waitFor(LONG);
    await copy.waitFor();
    expect(errors).toEqual([]);
  });

  it("writes the first notes of a ready meeting with the template chosen above them", async () => {
    await lifeMeeting({ stage: "ready", summaries: [] });
    const { page, errors } = await open();
    // Without notes the page opens on the transcript.
    await page.getByRole("tab", { name: "Notes" }).click(LONG);
    await page.getByText("No summary yet. Choose a template above and Tev will write one.").waitFor(LONG);
    await page.getByRole("button", { name: "Auto Detect" }).click();
    const dialog = page.getByRole("dialog", { name: "Rewrite notes" });
    await dialog.getByRole("region", { name: "Your templates" }).getByText("Client check-in").click(LONG);
    await dialog.getByRole("button", { name: "Rewrite" }).click();
    await page.getByText("Rewriting notes with Client check-in…").waitFor(LONG);
    expect(await bodies(`/meetings/${MEETING_ID}/summaries`, "POST")).toEqual([{ templateId: "tpl-mine" }]);
    await control.call("POST", "/__fake-life/advance", { id: MEETING_ID });
    await page.getByRole("textbox", { name: "Notes" }).getByText("Overview (rewritten)").waitFor(LONG);
    expect(errors).toEqual([]);
  });

  it("edits a second version twice: each save is based on the last, and the version stays shown", async () => {
    const { page, errors, editor } = await openSecondVersion();

    await editor.getByText("The second version.").click();
    await page.keyboard.press("End");
    const reread = rereadAfterSave(page);
    await page.keyboard.type(" Edit one.");
    await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}/summary`, "PUT")).length, LONG).toBe(1);
    await page.getByText("Saved", { exact: true }).waitFor(LONG);
    // The saved version is what shows, through the re-read, never the first version.
    await reread;
    await page.getByRole("button", { name: "Versions 3" }).waitFor(LONG);
    expect(await editor.innerText()).toContain("The second version. Edit one.");
    expect(await editor.innerText()).not.toContain("The first version.");

    await editor.getByText("Edit one.").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Edit two.");
    await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}/summary`, "PUT")).length, LONG).toBe(2);
    const [first, second] = await bodies(`/meetings/${MEETING_ID}/summary`, "PUT");
    expect(first.base_summary_id).toBe(SECOND_ID);
    expect(first.summary).toMatch(/^# Launch sync\n\n## Overview\n+The second version\. Edit one\.$/);
    const stored = await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`);
    const firstSaved = stored.meeting.summaries.find((s: { summary: string }) => s.summary === first.summary);
    expect(second.base_summary_id).toBe(firstSaved.id);
    expect(second.summary).toContain("The second version. Edit one. Edit two.");
    expect(errors).toEqual([]);
  });

  it("a version chosen while the notes are being saved is the one shown once the save answers", async () => {
    await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
    const { page, errors } = await open();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.getByText("The first version.").click(LONG);
    await page.keyboard.press("End");
    // The save that opening "Versions" starts (the editor loses focus) is held for a while.
    await control.fault({ path: `/meetings/${MEETING_ID}/summary`, method: "PUT", delay_ms: 3_000 });
    const reread = rereadAfterSave(page);
    await page.keyboard.type(" Edit one.");
    await page.getByRole("button", { name: "Versions 2" }).click();
    await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}/summary`, "PUT")).length, LONG).toBe(1);
    await page.getByRole("menuitem", { name: "Standup" }).click();
    await editor.getByText("The second version.").waitFor(LONG);
    // Through the save's answer and the re-reads after it, the chosen version stays: in the
    // editor, on the template button, under the Versions tick and in what Copy copies.
    await reread;
    await page.getByText("Versions 3").waitFor(LONG);
    expect(await editor.innerText()).toContain("The second version.");
    expect(await editor.innerText()).not.toContain("Edit one.");
    await page.getByRole("button", { name: "Standup" }).waitFor();
    await page.getByRole("button", { name: /^Versions/ }).click();
    expect(await page.getByRole("menuitem", { name: "Standup" }).locator("svg").count()).toBe(1);
    expect(await page.getByRole("menu").locator("svg").count()).toBe(1);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText()), LONG).toContain("The second version.");
    // The edit was saved on the version it was made on.
    const [saved] = await bodies(`/meetings/${MEETING_ID}/summary`, "PUT");
    expect(saved.base_summary_id).toBe(PRIMARY_ID);
    expect(saved.summary).toContain("The first version. Edit one.");
    expect(await bodies(`/meetings/${MEETING_ID}/summary`, "PUT")).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it("shows each version the editor saved, picked in turn, with its own text, and Copy copies what is shown", async () => {
    await lifeMeeting({ stage: "ready", summaries: [TWO_VERSIONS[0]] });
    const { page, errors } = await open();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    const editor = page.getByRole("textbox", { name: "Notes" });
    // Two bursts of typing, each saved when the typing pauses.
    await editor.getByText("The first version.").click(LONG);
    await page.keyboard.press("End");
    for (const [n, burst] of [" Burst one.", " Burst two."].entries()) {
      await page.keyboard.type(burst);
      await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}/summary`, "PUT")).length, LONG).toBe(n + 1);
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
    }
    await page.getByRole("button", { name: "Versions 3" }).waitFor(LONG);
    const stored: { id: string; summary: string }[] = (await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`)).meeting.summaries;
    // Newest first: both bursts, the first burst, the original.
    expect(stored.map((s) => s.summary.replace(/^[^]*Overview\n+/, ""))).toEqual([
      "The first version. Burst one. Burst two.",
      "The first version. Burst one.",
      "The first version.",
    ]);
    const texts = stored.map((s) => s.summary.replace(/^[^]*Overview\n+/, ""));
    // The menu lists them in the same order.
    const items = page.getByRole("menu", { name: "Versions 3" }).getByRole("menuitem");
    for (const i of [1, 2, 0, 1]) {
      await page.getByRole("button", { name: "Versions 3" }).click();
      await items.nth(i).click();
      await expect.poll(async () => (await editor.innerText()).replace(/\n+/g, "\n"), LONG).toBe(`Overview\n${texts[i]}`);
      await page.getByRole("button", { name: "Versions 3" }).click();
      expect(await items.nth(i).locator("svg").count()).toBe(1);
      expect(await page.getByRole("menu").locator("svg").count()).toBe(1);
      if (i === 1) await screenshot(page, "notes-versions-menu");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Copy", exact: true }).click();
      await expect.poll(() => page.evaluate(() => navigator.clipboard.readText()), LONG).toBe(stored[i].summary);
      await page.evaluate(() => navigator.clipboard.writeText(""));
    }
    // Picking versions saves nothing.
    expect(await requests(`/meetings/${MEETING_ID}/summary`, "PUT")).toHaveLength(2);
    expect(errors).toEqual([]);
  });
});

describe("notes the service refuses to save", () => {
  const SAVE = `/meetings/${MEETING_ID}/summary`;
  const refuseSaves = () => control.fault({ path: SAVE, method: "PUT", status: 500, times: 100, body: { error: { message: "The notes store is down." } } });
  const unsavedDialog = (page: Page) => page.getByRole("dialog", { name: "Discard unsaved changes?" });
  // Refused saves store nothing, so the versions holding a text say how often it reached the service.
  const versionsWith = async (text: string) => {
    const stored = await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`);
    return stored.meeting.summaries.filter((s: { summary: string }) => s.summary.includes(text));
  };
  const drafts = (page: Page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tev.notesDraft")));

  async function typeRefused(page: Page, after: string, text: string) {
    await page.getByRole("textbox", { name: "Notes" }).getByText(after).click(LONG);
    await page.keyboard.press("End");
    await page.keyboard.type(text);
    await page.getByRole("alert").getByText("The notes store is down.").waitFor(LONG);
  }

  // The meeting's notes with an edit after their first version that the service refused.
  async function openWithRefusedEdit(prepare?: (page: Page) => Promise<void>) {
    await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
    const { page, errors } = await open(undefined, prepare);
    await refuseSaves();
    await typeRefused(page, "The first version.", " Edit one.");
    return { page, errors, editor: page.getByRole("textbox", { name: "Notes" }) };
  }

  it("keeps the edit on screen through a version pick and a rewrite, asks before dropping it, and saves it once the service is back", async () => {
    await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
    const { page, errors } = await open();
    const editor = page.getByRole("textbox", { name: "Notes" });
    const unsaved = unsavedDialog(page);
    await refuseSaves();
    await typeRefused(page, "The first version.", " Edit one.");

    // Another version: the save is tried again, and the page asks instead of switching.
    await page.getByRole("button", { name: "Versions 2" }).click();
    await page.getByRole("menuitem", { name: "Standup" }).click();
    await unsaved.getByText("Your edits to these notes haven’t been saved.").waitFor(LONG);
    await screenshot(page, "notes-unsaved");
    await unsaved.getByRole("button", { name: "Keep editing" }).click();
    await unsaved.waitFor({ state: "detached" });
    expect(await editor.innerText()).toContain("The first version. Edit one.");
    await page.getByRole("button", { name: "Auto Detect" }).waitFor();
    await page.getByRole("alert").getByText("The notes store is down.").waitFor();

    // A rewrite: the same, and nothing is sent for it.
    await page.getByRole("button", { name: "Auto Detect" }).click();
    await page.getByRole("dialog", { name: "Rewrite notes" }).getByRole("button", { name: "Rewrite" }).click(LONG);
    await unsaved.getByRole("button", { name: "Keep editing" }).click(LONG);
    await unsaved.waitFor({ state: "detached" });
    expect(await editor.innerText()).toContain("The first version. Edit one.");
    expect(await requests(`/meetings/${MEETING_ID}/summaries`, "POST")).toEqual([]);

    // The service is back: "Try again" saves the edit, once, on the version it was made on.
    await control.clearFaults({ path: SAVE });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Saved", { exact: true }).waitFor(LONG);
    expect(await versionsWith("The first version. Edit one.")).toHaveLength(1);
    expect((await bodies(SAVE, "PUT")).at(-1).base_summary_id).toBe(PRIMARY_ID);
    expect(await drafts(page)).toEqual([]);

    // Dropping an edit is the person's choice: then the chosen version shows, and nothing is kept.
    await refuseSaves();
    await typeRefused(page, "Edit one.", " Edit two.");
    await page.getByRole("button", { name: /^Versions/ }).click();
    await page.getByRole("menuitem", { name: "Standup" }).click();
    await unsaved.getByRole("button", { name: "Discard changes" }).click(LONG);
    await editor.getByText("The second version.").waitFor(LONG);
    expect(await editor.innerText()).not.toContain("Edit two.");
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await drafts(page)).toEqual([]);
    expect(await versionsWith("Edit one.")).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it("keeps a refused edit on this computer when the person leaves or closes the window, says so, and saves it once on the next visit", async () => {
    const { page, errors, editor } = await openSecondVersion();
    await refuseSaves();
    await typeRefused(page, "The second version.", " Edit one.");

    // Leaving by the rail: the save tried on the way out fails too, and the person is told.
    await page.getByRole("link", { name: "Home", exact: true }).click();
    await page
      .getByText("Couldn’t save your notes on “Launch sync”. They’re kept on this computer and saved when you open the meeting again.")
      .waitFor(LONG);
    await screenshot(page, "notes-left-unsaved");

    // Back, with the service up: the edit is on its version again and is saved, once.
    await control.clearFaults({ path: SAVE });
    await page.goBack();
    await editor.getByText("The second version. Edit one.").waitFor(LONG);
    await page.getByText("Saved", { exact: true }).waitFor(LONG);
    expect(await versionsWith("The second version. Edit one.")).toHaveLength(1);
    expect((await bodies(SAVE, "PUT")).at(-1).base_summary_id).toBe(SECOND_ID);
    await page.getByRole("button", { name: "Standup" }).waitFor();

    // Closing the window: the shell asks the page with a before-unload event, then the window goes.
    await refuseSaves();
    await typeRefused(page, "Edit one.", " Edit two.");
    // Focus leaves the editor first, so that no save starts as the page goes.
    const tried = (await requests(SAVE, "PUT")).length;
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(tried + 1);
    await page.getByRole("alert").getByText("The notes store is down.").waitFor(LONG);
    const asks = await page.evaluate(() => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(asks).toBe(true);
    await page.close({ runBeforeUnload: false });
    await control.clearFaults({ path: SAVE });
    const reopened = await open();
    await reopened.page.getByRole("textbox", { name: "Notes" }).getByText("Edit one. Edit two.").waitFor(LONG);
    await reopened.page.getByText("Saved", { exact: true }).waitFor(LONG);
    expect(await versionsWith("Edit two.")).toHaveLength(1);
    expect(await drafts(reopened.page)).toEqual([]);
    // The first edit, then the second on top of it: each reached the service once.
    expect(await versionsWith("Edit one.")).toHaveLength(2);
    expect([...errors, ...reopened.errors]).toEqual([]);
  });

  const KEPT_NOTICE = /kept on this computer/;

  // Ways the notes editor goes and comes back while the person stays on the meeting.
  const comebacks: Array<[string, string, (page: Page) => Promise<void>]> = [
    [
      "a look at Source",
      "source",
      async (page) => {
        await page.getByRole("tab", { name: "Source" }).click();
        await page.getByRole("tab", { name: "Notes" }).click();
      },
    ],
    [
      "a background re-read that fails",
      "failed-read",
      async (page) => {
        await expect.poll(async () => (await control.handshakes()).connected.length, LONG).toBe(1);
        // The read and its one retry fail, as during an outage.
        await control.fault({ path: `/meetings/${MEETING_ID}`, method: "GET", status: 503, times: 2, body: { error: { message: "Service unavailable" } } });
        await control.emit("meeting_updated", { meetingId: MEETING_ID });
        await page.getByText("Couldn’t load this note").waitFor(LONG);
        await page.getByRole("button", { name: "Try again" }).click();
      },
    ],
  ];
  for (const [way, picture, goAndComeBack] of comebacks) {
    it(`brings a refused edit back with its error after ${way}, and saves it once with what is typed next`, async () => {
      const { page, errors, editor } = await openWithRefusedEdit();

      await goAndComeBack(page);
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      await page.getByRole("alert").getByText("The notes store is down.").waitFor(LONG);
      // The person never left the meeting, so nothing says the notes wait for the next visit.
      expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);
      await screenshotSizes(page, `notes-kept-after-${picture}`);

      // The service is back and the person types on: the edit and the new text reach it together, once.
      await control.clearFaults({ path: SAVE });
      await editor.getByText("Edit one.").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" Edit two.");
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
      expect(await versionsWith("The first version. Edit one. Edit two.")).toHaveLength(1);
      expect(await versionsWith("Edit one.")).toHaveLength(1);
      expect((await bodies(SAVE, "PUT")).at(-1).base_summary_id).toBe(PRIMARY_ID);
      expect(await drafts(page)).toEqual([]);
      expect(errors).toEqual([]);
    });
  }

  it("keeps a refused edit through a look at Source and a move to another meeting's page, says so once the person has left, and puts it back on return", async () => {
    await control.call("POST", "/__fake-life/meetings", { id: OTHER_MEETING_ID, stage: "ready", title: "Design review" });
    await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
    const { page, errors } = await open(`/meetings/${OTHER_MEETING_ID}`);
    const tabs = page.getByRole("navigation", { name: "Open notes" });
    await tabs.getByRole("link", { name: "Design review" }).waitFor(LONG);
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    const editor = page.getByRole("textbox", { name: "Notes" });
    await refuseSaves();
    await typeRefused(page, "The first version.", " Edit one.");

    // On Source the edit waits on this computer, unsaved; the person is still on the meeting.
    const tried = (await requests(SAVE, "PUT")).length;
    await page.getByRole("tab", { name: "Source" }).click();
    await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(tried + 1);
    await expect.poll(() => drafts(page), LONG).toHaveLength(1);
    expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);

    // The other meeting's tab: the same page, another meeting. Having left, the person is told.
    await tabs.getByRole("link", { name: "Design review" }).click();
    await page.getByText("Couldn’t save your notes on “Launch sync”. They’re kept on this computer and saved when you open the meeting again.").waitFor(LONG);
    await page.getByTestId("meeting-title").getByText("Design review").waitFor(LONG);
    expect(await requests(SAVE, "PUT")).toHaveLength(tried + 1);
    await tabs.getByRole("link", { name: "Launch sync" }).click();
    await editor.getByText("The first version. Edit one.").waitFor(LONG);
    await page.getByRole("alert").getByText("The notes store is down.").waitFor(LONG);

    await control.clearFaults({ path: SAVE });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Saved", { exact: true }).waitFor(LONG);
    expect(await versionsWith("The first version. Edit one.")).toHaveLength(1);
    expect(await drafts(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  describe("Your notes", () => {
    const PUT = `/meetings/${MEETING_ID}`;
    const notesSent = async () => (await bodies(PUT, "PUT")).filter((b) => b.user_notes !== undefined).map((b) => b.user_notes);
    const stored = async () => (await control.call("GET", `/__fake-life/meetings/${MEETING_ID}`)).meeting.user_notes;
    const ways: Array<[string, string, (page: Page) => Promise<void>]> = [
      ...comebacks,
      [
        "leaving the meeting and coming back",
        "left",
        async (page) => {
          await page.getByRole("link", { name: "Home", exact: true }).click();
          await page.getByRole("tablist", { name: "Views" }).waitFor({ state: "detached", ...LONG });
          await page.goBack();
        },
      ],
    ];
    /** The meeting's "Your notes" open for editing, with `typed` added at its end. */
    async function editYourNotes(typed: string) {
      await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS, user_notes: "Call Dana." });
      const { page, errors } = await open();
      const section = page.getByRole("region", { name: "Your notes" });
      const field = section.getByRole("textbox", { name: "Your notes" });
      await section.getByRole("button", { name: "Edit" }).click(LONG);
      await field.press("End");
      await field.pressSequentially(typed);
      return { page, errors, section, field };
    }
    for (const [way, picture, goAndComeBack] of ways) {
      it(`a refused save and an edit left open come back after ${way}, and the text is saved once`, async () => {
        const { page, errors, section, field } = await editYourNotes(" Ask about the budget.");
        await control.fault({ path: PUT, method: "PUT", status: 503, body: { error: { message: "Service unavailable" } } });
        await section.getByRole("button", { name: "Save" }).click();
        await section.getByRole("alert").getByText("Couldn't save your notes").waitFor(LONG);

        await goAndComeBack(page);
        await expect.poll(() => field.inputValue(), LONG).toBe("Call Dana. Ask about the budget.");
        await section.getByRole("alert").getByText("Couldn't save your notes").waitFor();
        await section.scrollIntoViewIfNeeded();
        await screenshotSizes(page, `your-notes-refused-after-${picture}`);
        await section.getByRole("button", { name: "Save" }).click();
        await section.getByText("Call Dana. Ask about the budget.").waitFor(LONG);
        expect(await field.count()).toBe(0);
        expect(await notesSent()).toEqual(["Call Dana. Ask about the budget.", "Call Dana. Ask about the budget."]);
        expect(await stored()).toBe("Call Dana. Ask about the budget.");

        // An edit left open, never saved: open again with its text, and nothing is sent for it.
        await section.getByRole("button", { name: "Edit" }).click();
        await field.press("End");
        await field.pressSequentially(" Left open.");
        await goAndComeBack(page);
        await expect.poll(() => field.inputValue(), LONG).toBe("Call Dana. Ask about the budget. Left open.");
        expect(await section.getByRole("alert").count()).toBe(0);
        expect(await notesSent()).toHaveLength(2);
        // Cancelled, it is gone for good.
        await section.getByRole("button", { name: "Cancel" }).click();
        await page.getByRole("tab", { name: "Source" }).click();
        await page.getByRole("tab", { name: "Notes" }).click();
        await section.getByText("Call Dana. Ask about the budget.").waitFor(LONG);
        expect(await field.count()).toBe(0);
        expect(errors).toEqual([]);
      });
    }

    it("a save of \"Your notes\" that answers after a look at Source closes the edit it took", async () => {
      const { page, errors, section, field } = await editYourNotes(" Held.");
      await control.fault({ path: PUT, method: "PUT", hold: true });
      await section.getByRole("button", { name: "Save" }).click();
      await expect.poll(async () => (await requests(PUT, "PUT")).length, LONG).toBe(1);
      await page.getByRole("tab", { name: "Source" }).click();
      await page.getByRole("tab", { name: "Notes" }).click();
      await expect.poll(() => field.inputValue(), LONG).toBe("Call Dana. Held.");
      expect((await control.release({ path: PUT })).released).toBe(1);
      await section.getByText("Call Dana. Held.").waitFor(LONG);
      await expect.poll(() => field.count(), LONG).toBe(0);
      expect(errors).toEqual([]);
    });
  });

  describe("with a storage that refuses every write", () => {
    /** Fills the page's storage to its quota before the pages run, as a full disk or profile would. */
    const fillStorage = async (page: Page) => {
      await page.addInitScript(() => {
        if (localStorage.getItem("filler-0") !== null) return;
        let size = 1 << 20;
        for (let i = 0; size >= 1; ) {
          try {
            localStorage.setItem(`filler-${i}`, "x".repeat(size));
            i++;
          } catch {
            size >>= 1;
          }
        }
      });
    };
    const STAYS_OPEN_NOTICE = "Couldn’t save your notes on “Launch sync”. They’re kept while Tev stays open and saved when you open the meeting again.";

    it("a refused edit survives Source and leaving on the same visit, and nothing says it is on this computer", async () => {
      const { page, errors, editor } = await openWithRefusedEdit(fillStorage);

      await page.getByRole("tab", { name: "Source" }).click();
      await page.getByRole("tab", { name: "Notes" }).click();
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      await page.getByRole("alert").getByText("The notes store is down.").waitFor(LONG);
      expect(await drafts(page)).toEqual([]);

      await page.getByRole("link", { name: "Home", exact: true }).click();
      await page.getByText(STAYS_OPEN_NOTICE).waitFor(LONG);
      expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);
      await screenshotSizes(page, "notes-kept-while-open");
      await control.clearFaults({ path: SAVE });
      await page.goBack();
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
      expect(await versionsWith("The first version. Edit one.")).toHaveLength(1);
      expect(errors).toEqual([]);
    });

    it("a save started on leaving that does not answer gives the edit back once the page stops waiting, and it is saved once that save fails", async () => {
      const { page, errors, editor } = await openWithRefusedEdit(async (p) => {
        await fillStorage(p);
        await p.clock.install();
      });
      await control.clearFaults({ path: SAVE });
      await control.fault({ path: SAVE, method: "PUT", hold: true, status: 500, body: { error: { message: "The notes store is down." } } });
      const tried = (await requests(SAVE, "PUT")).length;
      await page.getByRole("link", { name: "Home", exact: true }).click();
      await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(tried + 1);
      // The save is still held when the page stops waiting for it and says where the notes are.
      await page.clock.fastForward(10_000);
      await page.getByText(STAYS_OPEN_NOTICE).waitFor(LONG);
      await page.goBack();
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      expect(await page.getByRole("status", { name: "Loading notes" }).count()).toBe(0);
      // The edit is sent again only once the held save has failed: it might have gone through.
      expect(await requests(SAVE, "PUT")).toHaveLength(tried + 1);
      expect((await control.release({ path: SAVE })).released).toBe(1);
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
      expect(await versionsWith("The first version. Edit one.")).toHaveLength(1);
      await page.getByRole("tab", { name: "Source" }).click();
      await page.getByRole("tab", { name: "Notes" }).click();
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      expect(await requests(SAVE, "PUT")).toHaveLength(tried + 2);
      expect(errors).toEqual([]);
    });
  });

  describe("a save started on leaving that goes through after the page stopped waiting for it", () => {
    /** Leaves with a refused edit; the save tried on the way out is held past the page's 10 s wait. */
    async function outwaited() {
      await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
      // The page's clock is driven by the test: the wait passes without anyone waiting for it.
      const opened = await open(undefined, (page) => page.clock.install());
      await refuseSaves();
      await typeRefused(opened.page, "The first version.", " Edit one.");
      await control.clearFaults({ path: SAVE });
      await control.fault({ path: SAVE, method: "PUT", hold: true });
      const tried = (await requests(SAVE, "PUT")).length;
      await opened.page.getByRole("link", { name: "Home", exact: true }).click();
      await opened.page.getByRole("tablist", { name: "Views" }).waitFor({ state: "detached", ...LONG });
      await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(tried + 1);
      await opened.page.clock.fastForward(10_000);
      // Told while the answer is still missing, as it should be then.
      const notice = opened.page.locator('[data-sonner-toast][data-removed="false"]', { hasText: KEPT_NOTICE });
      await notice.waitFor(LONG);
      return { ...opened, notice, saves: tried + 1, editor: opened.page.getByRole("textbox", { name: "Notes" }) };
    }

    it("answered 12 s after leaving, withdraws the notice and keeps nothing to save again", async () => {
      const { page, errors, notice, saves, editor } = await outwaited();
      // Time stands still from here, but for the frames the notices draw in (a fraction of the
      // notice's seconds): the notice can only go because it is withdrawn.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 50);
      await screenshot(page, "notes-kept-before-late-answer");
      expect((await control.release({ path: SAVE })).released).toBe(1);
      await expect
        .poll(async () => {
          await page.clock.runFor(20);
          return notice.count();
        }, LONG)
        .toBe(0);
      await expect.poll(() => drafts(page), LONG).toEqual([]);
      await page.clock.resume();
      // The next visit shows the version that save made and sends nothing.
      await page.goBack();
      await page.getByRole("button", { name: "Versions 3" }).waitFor(LONG);
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      expect(await requests(SAVE, "PUT")).toHaveLength(saves);
      expect(await versionsWith("Edit one.")).toHaveLength(1);
      expect(errors).toEqual([]);
    });

    it("answered 12 s after leaving while the person is back with the edit, makes one version and shows it saved", async () => {
      const { page, errors, saves, editor } = await outwaited();
      await page.goBack();
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      await page.getByText("Saving…").waitFor(LONG);
      await page.clock.fastForward(2_000);
      expect(await requests(SAVE, "PUT")).toHaveLength(saves);
      expect((await control.release({ path: SAVE })).released).toBe(1);
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
      await page.getByRole("button", { name: "Versions 3" }).waitFor(LONG);
      expect(await requests(SAVE, "PUT")).toHaveLength(saves);
      expect(await versionsWith("Edit one.")).toHaveLength(1);
      expect(await drafts(page)).toEqual([]);
      expect(await page.locator('[data-sonner-toast][data-removed="false"]', { hasText: KEPT_NOTICE }).count()).toBe(0);
      // Typing on builds on the version that save made.
      await editor.getByText("Edit one.").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" Edit two.");
      await page.clock.fastForward(2_000);
      await expect.poll(() => versionsWith("Edit two."), LONG).toHaveLength(1);
      const made = (await versionsWith("Edit one.")).find((v: { summary: string }) => !v.summary.includes("Edit two."));
      expect((await bodies(SAVE, "PUT")).at(-1).base_summary_id).toBe(made.id);
      expect(errors).toEqual([]);
    });

    // The version that save made continues the notes it carried, and nothing else: a version picked
    // afterwards is the base of its own edits.
    for (const when of ["while the person is away", "while the person is back with the edit"] as const) {
      it(`answered ${when}, is not the base of an edit of another version picked later`, async () => {
        const { page, errors, editor } = await outwaited();
        if (when === "while the person is back with the edit") {
          await page.goBack();
          await editor.getByText("The first version. Edit one.").waitFor(LONG);
        }
        expect((await control.release({ path: SAVE })).released).toBe(1);
        await expect.poll(() => versionsWith("Edit one."), LONG).toHaveLength(1);
        if (when === "while the person is away") await page.goBack();
        await page.getByRole("button", { name: "Versions 3" }).click(LONG);
        // The original version, which that save was made from.
        await page.getByRole("menuitem", { name: "Summary 2" }).click();
        await expect.poll(() => editor.innerText(), LONG).not.toContain("Edit one.");
        await editor.getByText("The first version.").click();
        await page.keyboard.press("End");
        const saves = (await requests(SAVE, "PUT")).length;
        await page.keyboard.type(" Edit two.");
        await page.clock.fastForward(2_000);
        await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(saves + 1);
        const sent = (await bodies(SAVE, "PUT")).at(-1);
        expect(sent.summary).toMatch(/The first version\. Edit two\.$/);
        expect(sent.base_summary_id).toBe(PRIMARY_ID);
        expect(errors).toEqual([]);
      });
    }
  });

  describe("a save started on leaving that never answers", () => {
    it("holds nothing up once the page stops waiting for it: typing is saved, and a version pick and a rewrite act", async () => {
      await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
      // The page's clock is driven by the test: its waits pass without anyone waiting for them.
      const { page, errors } = await open(undefined, (p) => p.clock.install());
      const editor = page.getByRole("textbox", { name: "Notes" });
      await refuseSaves();
      await typeRefused(page, "The first version.", " Edit one.");
      await control.clearFaults({ path: SAVE });
      await control.fault({ path: SAVE, method: "PUT", hold: true });
      const tried = (await requests(SAVE, "PUT")).length;
      await page.getByRole("link", { name: "Home", exact: true }).click();
      await page.getByRole("tablist", { name: "Views" }).waitFor({ state: "detached", ...LONG });
      await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(tried + 1);
      await page.goBack();
      await page.getByRole("tabpanel", { name: "Notes" }).waitFor(LONG);
      // The page stops waiting for that save: the kept edit is back, and more is typed.
      await page.clock.fastForward(10_000);
      await editor.getByText("The first version. Edit one.").click(LONG);
      await page.keyboard.press("End");
      await page.keyboard.type(" Typed after.");
      // However long the held save takes, the notes are saved once the page has given up on it
      // (half a minute after it was sent).
      await page.clock.fastForward(20_000);
      await expect.poll(() => versionsWith("Edit one. Typed after."), LONG).toHaveLength(1);
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
      await page.getByRole("button", { name: /^Versions/ }).click();
      await page.getByRole("menuitem", { name: "Standup" }).click();
      await editor.getByText("The second version.").waitFor(LONG);
      await page.getByRole("button", { name: "Standup" }).click();
      await page.getByRole("dialog", { name: "Rewrite notes" }).getByRole("button", { name: "Rewrite" }).click(LONG);
      await page.getByText("Rewriting notes with Standup…").waitFor(LONG);
      expect(await requests(`/meetings/${MEETING_ID}/summaries`, "POST")).toHaveLength(1);
      expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);
      expect(errors).toEqual([]);
    });
  });

  describe("a return while the save started on leaving is on its way", () => {
    /** Leaves the meeting with a refused edit; the save tried on the way out is held until released. */
    async function leaveWithHeldSave(answer: Record<string, unknown>) {
      await lifeMeeting({ stage: "ready", summaries: TWO_VERSIONS });
      const opened = await open();
      await refuseSaves();
      await typeRefused(opened.page, "The first version.", " Edit one.");
      await control.clearFaults({ path: SAVE });
      await control.fault({ path: SAVE, method: "PUT", hold: true, ...answer });
      const tried = (await requests(SAVE, "PUT")).length;
      await opened.page.getByRole("link", { name: "Home", exact: true }).click();
      await opened.page.getByRole("tablist", { name: "Views" }).waitFor({ state: "detached", ...LONG });
      await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBe(tried + 1);
      await opened.page.goBack();
      await opened.page.getByRole("tabpanel", { name: "Notes" }).waitFor(LONG);
      return { ...opened, editor: opened.page.getByRole("textbox", { name: "Notes" }), saves: tried + 1 };
    }

    it("shows the version that save made once it succeeds, and saves nothing twice", async () => {
      const { page, errors, editor, saves } = await leaveWithHeldSave({});
      await control.release({ path: SAVE });
      // The re-read after the save lists the version it made, which the page shows.
      await page.getByRole("button", { name: "Versions 3" }).waitFor(LONG);
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      expect(await page.getByText("Saving…").count()).toBe(0);
      expect(await requests(SAVE, "PUT")).toHaveLength(saves);
      expect(await versionsWith("Edit one.")).toHaveLength(1);
      expect(await drafts(page)).toEqual([]);
      expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);
      expect(errors).toEqual([]);
    });

    it("puts the kept edit back once that save fails, whatever is typed meanwhile, and saves it once", async () => {
      const { page, errors, editor } = await leaveWithHeldSave({ status: 500, body: { error: { message: "The notes store is down." } } });
      await screenshot(page, "notes-settling");
      // No version to pick and nothing to copy while the notes wait for that save.
      await page.getByRole("status", { name: "Loading notes" }).waitFor(LONG);
      for (const name of ["Versions 2", "Copy"]) expect(await page.getByRole("button", { name, exact: true }).isDisabled()).toBe(true);
      // The person types where the notes are while the page waits.
      await editor.or(page.getByRole("status", { name: "Loading notes" })).first().click(LONG);
      await page.keyboard.type(" Typed meanwhile.");
      await control.release({ path: SAVE });
      await editor.getByText("The first version. Edit one.").waitFor(LONG);
      await page.getByText("Saved", { exact: true }).waitFor(LONG);
      expect(await versionsWith("The first version. Edit one.")).toHaveLength(1);
      expect(await drafts(page)).toEqual([]);
      expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);
      expect(errors).toEqual([]);
    });
  });

  // The meeting is deleted with the refused edit in the editor, or kept after a look at Source.
  for (const where of ["in the editor", "after a look at Source"] as const) {
    it(`drops a refused edit ${where} with its deleted meeting and says only that it was deleted`, async () => {
      const { page, errors } = await openWithRefusedEdit();
      if (where === "after a look at Source") {
        const tried = (await requests(SAVE, "PUT")).length;
        await page.getByRole("tab", { name: "Source" }).click();
        await expect.poll(async () => (await requests(SAVE, "PUT")).length, LONG).toBeGreaterThan(tried);
        await expect.poll(() => drafts(page), LONG).toHaveLength(1);
      }
      await page.getByRole("button", { name: "More actions" }).click();
      await page.getByRole("menuitem", { name: "Delete conversation" }).click();
      await page.getByRole("dialog", { name: "Delete conversation" }).getByRole("button", { name: "Delete" }).click();
      await page.getByText("Deleted “Launch sync”.").waitFor(LONG);
      await page.waitForURL(`${env.origin}/`, LONG);
      const deletedAt = (await requests(`/meetings/${MEETING_ID}`, "DELETE"))[0].at;
      // The home list is read after anything the page sent on its way out.
      await expect.poll(async () => (await requests("/meetings", "GET")).some((r) => r.at >= deletedAt), LONG).toBe(true);
      expect((await requests(SAVE, "PUT")).filter((r) => r.at > deletedAt)).toEqual([]);
      expect(await drafts(page)).toEqual([]);
      expect(await page.getByText(KEPT_NOTICE).count()).toBe(0);
      expect(errors).toEqual([]);
    });
  }
});

describe("maps", () => {
  it("switching tiles while a map is generated shows each tile as it is", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.getByText("A free-form map of the whole summary").waitFor(LONG);
    await control.fault({ path: `/meetings/${MEETING_ID}/visuals`, method: "POST", delay_ms: 4_000 });
    await dialog.getByRole("radio", { name: "Timeline" }).click();
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("Reading the transcript…").waitFor();
    // Another tile is not busy: it offers its own "Generate".
    await dialog.getByRole("radio", { name: "People" }).click();
    await dialog.getByText("Every speaker and the stances they took.").waitFor();
    expect(await dialog.getByText("Reading the transcript…").count()).toBe(0);
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("Dana Whitfield").first().waitFor(LONG);
    // The first one went on meanwhile and is drawn when its tile shows again.
    await dialog.getByRole("radio", { name: "Timeline" }).click();
    await dialog.getByText("Launch checklist reviewed").waitFor(LONG);
    const posts = await bodies(`/meetings/${MEETING_ID}/visuals`, "POST");
    expect(posts).toEqual([{ template: "timeline" }, { template: "people" }]);
    expect(errors).toEqual([]);
  });

  it("a mind map taken off the page or hidden while it is being fitted leaves no error, and fits again when it shows", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    const preview = page.getByRole("img", { name: "Mind map" });
    await preview.waitFor(LONG);
    const scale = () => preview.evaluate((svg) => Number(/scale\(([^)]+)\)/.exec(svg.querySelector("g")?.getAttribute("transform") ?? "")?.[1] ?? NaN));
    await expect.poll(scale, LONG).toBeGreaterThan(0);

    // Hidden with its panel, narrowed while hidden, then shown again: it is fitted to the box it
    // now has, so it is drawn smaller and inside it. A map left as it was would spill out.
    const before = await scale();
    const box = await preview.evaluateHandle((svg) => svg.parentElement as HTMLElement);
    await preview.evaluate(
      (svg) =>
        new Promise<void>((hidden) => {
          // The map's own observer sees the hidden box in the same round as this one.
          const seen = new ResizeObserver(() => {
            if (svg.getBoundingClientRect().width === 0) {
              seen.disconnect();
              hidden();
            }
          });
          seen.observe(svg);
          (svg.parentElement as HTMLElement).style.display = "none";
        }),
    );
    await box.evaluate((div) => (div.style.width = "160px"));
    await box.evaluate((div) => (div.style.display = ""));
    await expect.poll(scale, LONG).toBeLessThan(before * 0.8);
    const spill = await preview.evaluate((svg) => {
      const outer = svg.getBoundingClientRect();
      const map = (svg.querySelector("g") as SVGGElement).getBoundingClientRect();
      return Math.max(outer.left - map.left, map.right - outer.right, outer.top - map.top, map.bottom - outer.bottom);
    });
    expect(spill).toBeLessThanOrEqual(1);
    await box.evaluate((div) => (div.style.width = ""));

    // Taken off the page the moment it is drawn, in the panel and in the full view.
    const toggle = (name: string) => page.getByRole("button", { name }).click();
    for (let i = 0; i < 3; i++) {
      await toggle("Hide the mind map");
      await toggle("Show the mind map");
    }
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    await page.getByRole("dialog", { name: "Mind map" }).getByRole("img", { name: "Mind map" }).waitFor(LONG);
    await page.keyboard.press("Escape");
    // Closed while its fit moves it: the map is gone, and the frames after it run no fit.
    await page.getByRole("dialog", { name: "Mind map" }).waitFor({ state: "detached", ...LONG });
    await page.evaluate(() => new Promise((frames) => requestAnimationFrame(() => requestAnimationFrame(frames))));
    expect(errors).toEqual([]);
  });
});

describe("maps read with the meeting", () => {
  it("a tile shows the read while it runs and its failure with Try again, never Generate", async () => {
    await lifeMeeting({ stage: "ready" });
    // The read is slow and fails, and so does its one retry.
    await control.fault({ path: `/meetings/${MEETING_ID}/visuals`, method: "GET", status: 500, delay_ms: 2_500, times: 2, body: { error: { message: "The maps are unavailable." } } });
    const { page, errors } = await open();
    await expect.poll(async () => (await requests(`/meetings/${MEETING_ID}/visuals`, "GET")).length, LONG).toBe(1);
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.getByRole("radio", { name: "Timeline" }).click();
    await dialog.getByRole("status", { name: "Loading the map" }).waitFor(LONG);
    expect(await dialog.getByRole("button", { name: "Generate" }).count()).toBe(0);
    await dialog.getByText("The maps are unavailable.").waitFor(LONG);
    expect(await dialog.getByRole("button", { name: "Generate" }).count()).toBe(0);
    await screenshot(page, "maps-failed");
    // Another tile shows the same failure without reading again on its own.
    await dialog.getByRole("radio", { name: "People" }).click();
    await dialog.getByText("The maps are unavailable.").waitFor();
    expect(await requests(`/meetings/${MEETING_ID}/visuals`, "GET")).toHaveLength(2);
    await dialog.getByRole("button", { name: "Try again" }).click();
    await dialog.getByRole("button", { name: "Generate" }).waitFor(LONG);
    expect(await requests(`/meetings/${MEETING_ID}/visuals`, "GET")).toHaveLength(3);
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("Dana Whitfield").first().waitFor(LONG);
    await screenshot(page, "maps-people");
    expect(errors).toEqual([]);
  });
});

describe("map fit", () => {
  it("fits a drawn map inside the view with room on every side", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors } = await open();
    await page.setViewportSize({ width: 900, height: 700 });
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.getByRole("radio", { name: "Timeline" }).click(LONG);
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("Customer email timing settled").waitFor(LONG);
    // The fit is animated: read the boxes once they stand still.
    const read = () =>
      page.evaluate(() => {
        const view = document.querySelector(".react-flow")!.getBoundingClientRect();
        const nodes = [...document.querySelectorAll(".react-flow__node")].map((n) => n.getBoundingClientRect());
        return {
          left: Math.min(...nodes.map((n) => n.left)) - view.left,
          right: view.right - Math.max(...nodes.map((n) => n.right)),
          top: Math.min(...nodes.map((n) => n.top)) - view.top,
          bottom: view.bottom - Math.max(...nodes.map((n) => n.bottom)),
          width: view.width,
        };
      });
    let last = "";
    await expect.poll(async () => { const now = JSON.stringify(await read()); const same = now === last; last = now; return same; }, LONG).toBe(true);
    const room = await read();
    for (const side of [room.left, room.right, room.top, room.bottom]) expect(side).toBeGreaterThan(room.width * 0.05);
    expect(errors).toEqual([]);
  });
});

describe("visual map export", () => {
  const savedFiles = (calls: ShellCall[]) => calls.filter((c) => c.cmd === "save_file");
  const bytesOf = (call: ShellCall) => Buffer.from((call.args as { bytes: number[] }).bytes);

  /** The drawn nodes' bounds, read from the graph view's own elements. */
  async function drawnBounds(page: Page) {
    return page.evaluate(() => {
      const boxes = [...document.querySelectorAll<HTMLElement>(".react-flow__node")].map((el) => {
        const [x, y] = /translate\(([-\d.]+)px,\s*([-\d.]+)px\)/.exec(el.style.transform)!.slice(1).map(Number);
        return { x, y, right: x + el.offsetWidth, bottom: y + el.offsetHeight };
      });
      const x = Math.min(...boxes.map((b) => b.x));
      const y = Math.min(...boxes.map((b) => b.y));
      return { x, y, width: Math.max(...boxes.map((b) => b.right)) - x, height: Math.max(...boxes.map((b) => b.bottom)) - y, edges: document.querySelectorAll(".react-flow__edge").length };
    });
  }

  async function exportMap(page: Page, calls: ShellCall[], kind: "Image (PNG)" | "Vector (SVG)") {
    const before = savedFiles(calls).length;
    await page.getByRole("dialog", { name: "Mind map" }).getByRole("button", { name: "Export" }).click();
    await page.getByRole("menuitem", { name: kind }).click();
    await expect.poll(() => savedFiles(calls).length, LONG).toBe(before + 1);
    return savedFiles(calls)[before];
  }

  it("a timeline's SVG holds what its nodes show, fitted to their bounds with a 32-pixel margin", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors, calls } = await open();
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.getByRole("radio", { name: "Timeline" }).click(LONG);
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("Sandbox tests passed twice").waitFor(LONG);
    await dialog.getByRole("button", { name: "Show detail" }).click();
    await dialog.getByText("Every card type passed on the last run.").waitFor();

    const saved = await exportMap(page, calls, "Vector (SVG)");
    expect(saved.headers).toEqual({ "x-tev-file-name": encodeURIComponent("Launch sync - Timeline.svg") });
    const svg = bytesOf(saved).toString("utf8");
    // Labels, speakers' initials, times and the opened detail, as the nodes show them.
    for (const text of ["Launch sync", "Launch checklist reviewed", "Payment switch judged low risk", "Customer email timing settled", "Sandbox tests passed twice", "Every card type passed on the last run."]) {
      expect(svg).toContain(text);
    }
    for (const text of ["DW", "S2", "0:00", "0:24", "0:38"]) expect(svg).toContain(`>${text}<`);
    // The page's interface font goes with the text (only the faces in use), so it wraps as drawn.
    const faces = [...svg.matchAll(/@font-face\s*\{[^}]*\}/g)].map((m) => m[0]);
    expect(faces.length).toBeGreaterThan(0);
    expect(faces.length).toBeLessThan(4);
    for (const face of faces) expect(face).toMatch(/font-family: "Inter Variable";[^}]*src: url\("data:font\/woff2;base64,/);
    // The view's controls are not part of the picture.
    expect(svg).not.toMatch(/Show detail|Hide detail|Collapse branch/);

    const bounds = await drawnBounds(page);
    // Every link is drawn.
    expect(svg.match(/class="react-flow__edge-path"/g)?.length).toBe(bounds.edges);
    expect(bounds.edges).toBeGreaterThanOrEqual(4);
    // The root lies left of the axis and the first moment above it: the nodes' bounds plus 64
    // pixels, the map moved so that they start 32 pixels in, at its own size.
    expect(bounds.x).toBe(-288);
    expect(bounds.y).toBe(-74);
    const width = Math.ceil(bounds.width) + 64;
    const height = Math.ceil(bounds.height) + 64;
    expect(width).toBe(1152);
    expect(svg).toMatch(new RegExp(`^<svg[^>]* width="${width}" height="${height}" viewBox="0 0 ${width} ${height}"`));
    expect(svg).toMatch(/transform: translate\(320px, 106px\) scale\(1\)/);
    const background = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
    expect(svg).toMatch(new RegExp(`^<svg[^>]*><rect x="0" y="0" width="100%" height="100%" fill="${background}"/>`));
    expect(errors).toEqual([]);
  });

  it("a decisions map shows its status chips, and its PNG is the same picture at twice the density", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors, calls } = await open();
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.getByRole("radio", { name: "Decisions & actions" }).click(LONG);
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("Draft the customer email").waitFor(LONG);

    const svg = bytesOf(await exportMap(page, calls, "Vector (SVG)")).toString("utf8");
    for (const text of ["open", "DW", "0:38", "0:24"]) expect(svg).toContain(`>${text}<`);
    const [, width, height] = /^<svg[^>]* width="(\d+)" height="(\d+)"/.exec(svg)!.map(Number);
    // Three levels of the tree, 288 pixels apart, each node 224 wide.
    expect(width).toBe(576 + 224 + 64);

    const png = await exportMap(page, calls, "Image (PNG)");
    expect(png.headers).toEqual({ "x-tev-file-name": encodeURIComponent("Launch sync - Decisions & actions.png") });
    const bytes = bytesOf(png);
    expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([width * 2, height * 2]);
    expect(errors).toEqual([]);
  });
});

describe("the auto-summarize setting", () => {
  it("turned off in Settings shows on the meeting page at once, without reading the settings again", async () => {
    await lifeMeeting({ stage: "awaiting_notes" });
    const { page, errors } = await open();
    // Automatic summaries on: the meeting waits for its summary.
    await page.getByText("Summarizing this conversation…").waitFor(LONG);
    await page.getByRole("link", { name: "Settings", exact: true }).click();
    await page.getByRole("link", { name: "Summary", exact: true }).click();
    await page.getByRole("switch", { name: "Auto summarize" }).click(LONG);
    await expect.poll(async () => (await bodies("/users/me/settings", "PUT")).length, LONG).toBe(1);
    // From here a fresh read of the settings would not arrive in time.
    await control.fault({ path: "/users/me/settings", method: "GET", delay_ms: 30_000, times: 5 });
    await page.getByRole("navigation", { name: "Open notes" }).getByText("Launch sync").click();
    await page.getByText("Auto summarize is off").waitFor({ timeout: 5_000 });
    await page.getByRole("button", { name: "Generate summary" }).waitFor();
    expect(errors).toEqual([]);
  });
});

describe("mind map export", () => {
  it.each([
    ["light", "#f6f6f6", "#1e1e1e"],
    ["dark", "#141414", "#ecece4"],
  ] as const)("a %s map's SVG defines every style variable it uses, with the page's colours", async (theme, background, text) => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors, calls } = await open();
    await page.evaluate((t) => localStorage.setItem("tev.settings.v1", JSON.stringify({ theme: t, themePicked: true })), theme);
    await page.reload();
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.locator("svg g").first().waitFor(LONG);
    await dialog.getByRole("button", { name: "Export" }).click();
    await page.getByRole("menuitem", { name: "Vector (SVG)" }).click();
    await expect.poll(() => calls.filter((c) => c.cmd === "save_file").length, LONG).toBe(1);
    const saved = calls.find((c) => c.cmd === "save_file")!;
    expect(saved.headers).toEqual({ "x-tev-file-name": encodeURIComponent("Launch sync - mind map.svg") });
    const svg = Buffer.from((saved.args as { bytes: number[] }).bytes).toString("utf8");

    const rootStyle = /^<svg[^>]*\sstyle="([^"]*)"/.exec(svg)![1];
    const defined = new Map(rootStyle.split(";").map((d) => [d.slice(0, d.indexOf(":")).trim(), d.slice(d.indexOf(":") + 1).trim()] as const));
    // The page's own variables mean nothing in a file of its own: none is left, and every
    // variable the map's styles use is written out on the map.
    expect(rootStyle).not.toContain("var(");
    const used = new Set([...svg.matchAll(/var\((--[a-z-]+)/g)].map((m) => m[1]));
    expect(used.size).toBeGreaterThan(0);
    for (const name of used) expect(defined.get(name), name).toMatch(/^(?!.*var\()\S/);
    expect(defined.get("--markmap-text-color")).toBe(text);
    expect(svg).toMatch(new RegExp(`<rect[^>]*fill="${background}"`));
    expect(svg).toContain("Launch sync");
    expect(errors).toEqual([]);
  });

  it("a map's PNG is its SVG's picture at twice the density", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page, errors, calls } = await open();
    await page.getByRole("button", { name: "More actions" }).click(LONG);
    await page.getByRole("menuitem", { name: "Open mind map" }).click();
    const dialog = page.getByRole("dialog", { name: "Mind map" });
    await dialog.locator("svg g").first().waitFor(LONG);
    // Both files are taken from the map once it has settled: its fonts in and its drawing still.
    const drawn = () =>
      page.evaluate(async () => {
        await document.fonts.ready;
        const box = document.querySelector<SVGGElement>("[role=dialog] svg g")!.getBBox();
        return `${box.width}x${box.height}`;
      });
    await expect
      .poll(async () => {
        const before = await drawn();
        await page.waitForTimeout(250);
        return before === (await drawn());
      }, LONG)
      .toBe(true);
    for (const kind of ["Vector (SVG)", "Image (PNG)"]) {
      await dialog.getByRole("button", { name: "Export" }).click();
      await page.getByRole("menuitem", { name: kind }).click();
    }
    await expect.poll(() => calls.filter((c) => c.cmd === "save_file").length, LONG).toBe(2);
    const [svgCall, pngCall] = calls.filter((c) => c.cmd === "save_file");
    const svg = Buffer.from((svgCall.args as { bytes: number[] }).bytes).toString("utf8");
    const png = Buffer.from((pngCall.args as { bytes: number[] }).bytes);
    expect(pngCall.headers).toEqual({ "x-tev-file-name": encodeURIComponent("Launch sync - mind map.png") });
    expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
    const [, width, height] = /^<svg[^>]* width="([\d.]+)" height="([\d.]+)"/.exec(svg)!.map(Number);
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([Math.ceil(width * 2), Math.ceil(height * 2)]);
    expect(errors).toEqual([]);
  });
});

describe("transcript and speakers", () => {
  it("reads a plain-text transcript kept inside the transcription", async () => {
    await lifeMeeting({
      stage: "ready",
      transcription: { transcript_text: "[00:00] Maya Chen: Hello everyone.\n[00:07] Tom: Hi Maya.\nWe can start.", speaker_map: {} },
    });
    const { page } = await open();
    await page.getByRole("tab", { name: "Source" }).click(LONG);
    await page.getByText("Hello everyone.").waitFor(LONG);
    await page.getByText("Maya Chen").first().waitFor();
    await page.getByText(/Hi Maya\.\s*We can start\./).waitFor();
  });

  it("reads segments inside the conversation when the top-level list is empty", async () => {
    await lifeMeeting({
      stage: "ready",
      transcription: { transcript_segments: [], conversation: { transcript_segments: [{ id: PRIMARY_ID, index: 0, speaker: "SPEAKER_01", text: "Inside the conversation.", start: 0, end: 3 }] } },
    });
    const { page } = await open();
    await page.getByRole("tab", { name: "Source" }).click(LONG);
    await page.getByText("Inside the conversation.").waitFor(LONG);
  });

  it("Enter in the speaker popover takes the typed name when several names match", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("tab", { name: "Source" }).click(LONG);
    await page.getByRole("button", { name: "Dana Whitfield" }).first().click(LONG);
    const search = page.getByRole("textbox", { name: "Search Speakers" });
    await search.fill("Ana");
    const choices = page.getByRole("listbox", { name: "Select a speaker" }).getByRole("option");
    expect((await choices.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim())).toEqual(["Dana Whitfield Assigned", "Ana Souza", "Ana New"]);
    await search.press("Enter");
    await search.waitFor({ state: "detached" });
    await expect.poll(() => bodies(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH"), LONG).toEqual([
      { edits: [expect.objectContaining({ speaker: "Ana" })] },
    ]);
  });

  it("a refused speaker name shows the service's text", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("button", { name: "Name speakers" }).click(LONG);
    const dialog = page.getByRole("dialog", { name: "Name speakers" });
    await control.fault({ path: `/meetings/${MEETING_ID}/speakers`, method: "PATCH", status: 409, body: { error: { message: "That name is locked by your admin." } } });
    await dialog.getByRole("textbox", { name: "Name for Speaker 2" }).fill("Priya Raman");
    await dialog.getByRole("region", { name: "Speaker 2" }).getByRole("button", { name: "Save name" }).click();
    await page.getByText("That name is locked by your admin.").waitFor(LONG);
  });

  it("a name refused from the speaker popover puts the earlier name back and says so in the page's words", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("tab", { name: "Source" }).click(LONG);
    await page.getByRole("button", { name: "Speaker 2" }).first().click(LONG);
    const popover = page.getByRole("dialog", { name: "Select a speaker" });
    await popover.getByRole("radio", { name: "All (3) segments from this speaker" }).check();
    await control.fault({ path: `/meetings/${MEETING_ID}/speakers`, method: "PATCH", status: 409, body: { error: { message: "That name is locked by your admin." } } });
    await popover.getByRole("textbox", { name: "Search Speakers" }).fill("Priya Raman");
    await popover.getByRole("option", { name: "Priya Raman" }).first().click();
    await popover.getByRole("button", { name: "Save" }).click();
    await page.getByText("Could not save the name. The earlier name is back.").waitFor(LONG);
    expect(await page.getByText("That name is locked by your admin.").count()).toBe(0);
    expect(await bodies(`/meetings/${MEETING_ID}/speakers`, "PATCH")).toEqual([expect.objectContaining({ assignments: { SPEAKER_02: "Priya Raman" } })]);
    await expect.poll(() => page.getByRole("button", { name: "Priya Raman" }).count(), LONG).toBe(0);
    await page.getByRole("button", { name: "Speaker 2" }).first().waitFor();
  });

  it("a speaker's card says when the speaker first speaks, from the first turn and not the samples", async () => {
    await lifeMeeting({ stage: "ready" });
    // The service's samples of Speaker 2 are later lines; the first turn is at 0:06.
    const sample = (text: string, start: number) => ({ text, start, end: start + 6, duration_sec: 6 });
    await control.fault({
      path: `/meetings/${MEETING_ID}/speakers`,
      method: "GET",
      status: 200,
      times: 20,
      body: {
        speakers: [
          { speaker_id: "SPEAKER_02", label: "Speaker 2", display_name: null, snippets: [sample("Low. We ran the sandbox tests twice.", 24), sample("Then we're set for Tuesday.", 44)], scoped_ids: ["SPEAKER_02"], first_seen_at: 24 },
        ],
        speaker_map: {},
        recent_names: [],
        suggested_names: [],
        frequent_names: [],
        self_name: null,
        speaker_id_version: 2,
      },
    });
    const { page } = await open();
    await page.getByRole("button", { name: "Name speakers" }).click(LONG);
    const card = page.getByRole("dialog", { name: "Name speakers" }).getByRole("region", { name: "Speaker 2" });
    await card.getByText("Not named yet · first speaks at 0:06").waitFor(LONG);
    await card.getByText("0:24").waitFor();
  });

  it("names the chosen lines of a speaker only", async () => {
    await lifeMeeting({ stage: "ready" });
    const { page } = await open();
    await page.getByRole("button", { name: "Name speakers" }).click(LONG);
    const card = page.getByRole("dialog", { name: "Name speakers" }).getByRole("region", { name: "Dana Whitfield" });
    await card.getByRole("button", { name: "All 3 lines" }).click(LONG);
    await page.getByRole("checkbox", { name: /Good\. What's the risk/ }).uncheck();
    await card.getByRole("button", { name: "2 of 3 lines" }).waitFor();
    await page.keyboard.press("Escape");
    await card.getByText("The name goes on the chosen lines only; the rest stay Dana Whitfield.").waitFor();
    await card.getByRole("textbox", { name: "Name for Dana Whitfield" }).fill("Dana W.");
    await card.getByRole("button", { name: "Apply to chosen lines" }).click();
    await expect.poll(async () => (await bodies(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH"))[0]?.edits.length, LONG).toBe(2);
    const [{ edits }] = await bodies(`/meetings/${MEETING_ID}/transcript/segments`, "PATCH");
    expect(edits.map((e: { speaker: string }) => e.speaker)).toEqual(["Dana W.", "Dana W."]);
    expect(await requests(`/meetings/${MEETING_ID}/speakers`, "PATCH")).toEqual([]);
  });
});
