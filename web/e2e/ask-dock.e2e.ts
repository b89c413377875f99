// The floating Ask dock under the meeting lists and on a meeting's page, and the meeting page's
// "Create" menu that hands the dock a file playbook to run.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { control, MEETING_ID, OTHER_MEETING_ID } from "./setup";
import { openSignedIn } from "./signed-in";

const dockOf = (page: Page) => page.getByRole("region", { name: "Ask Tev dock" });

describe("Ask dock", () => {
  it("opens from the bar under the meeting list, sends a suggestion, and closes on Escape", async () => {
    const { page, errors } = await openSignedIn("/");
    const bar = page.getByRole("textbox", { name: "Ask Tev" });
    await bar.click();
    const dock = dockOf(page);
    await dock.getByText("Uncover new insights").waitFor();
    await dock.getByRole("heading", { name: "New chat" }).waitFor();
    expect(await dock.getByRole("button", { name: "New chat" }).isDisabled()).toBe(true);
    await dock.getByRole("button", { name: "List action items assigned to me" }).click();
    await dock.getByRole("article", { name: "Answer" }).getByRole("heading", { name: "Key decisions" }).waitFor();
    const [sent] = await control.requests("/chat/global", "POST");
    expect(sent.body).toMatchObject({ message: "List action items assigned to me" });
    // The stored chat becomes the dock's chat; "Open in Ask Tev" carries it over.
    await dock.getByRole("heading", { name: "List action items assigned to me" }).waitFor({ timeout: 20_000 });
    const link = dock.getByRole("link", { name: "Open in Ask Tev" });
    expect(new URL((await link.getAttribute("href"))!, page.url()).searchParams.get("chat")).toBeTruthy();

    // Escape closes it; the focus stays on its composer without opening it again.
    await dock.getByRole("textbox", { name: "Ask Tev" }).focus();
    await page.keyboard.press("Escape");
    await expect.poll(() => dock.getByText("Open in Ask Tev").count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Ask Tev");
    // A press outside closes it too.
    await dock.getByRole("textbox", { name: "Ask Tev" }).click();
    await dock.getByRole("link", { name: "Open in Ask Tev" }).waitFor();
    await page.getByRole("heading", { level: 1 }).first().click();
    await expect.poll(() => dock.getByText("Open in Ask Tev").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("asks about one meeting on its page", async () => {
    const { page, errors } = await openSignedIn(`/meetings/${MEETING_ID}`);
    const dock = dockOf(page);
    await dock.getByRole("textbox", { name: "Ask Tev" }).fill("What did we decide?");
    await dock.getByRole("textbox", { name: "Ask Tev" }).press("Enter");
    await dock.getByRole("article", { name: "Answer" }).getByRole("heading", { name: "Key decisions" }).waitFor();
    const [sent] = await control.requests(`/meetings/${MEETING_ID}/chat`, "POST");
    expect(sent.body).toMatchObject({ message: "What did we decide?" });
    const link = dock.getByRole("link", { name: "Open in Ask Tev" });
    expect(new URL((await link.getAttribute("href"))!, page.url()).searchParams.get("note")).toBe(MEETING_ID);
    expect(errors).toEqual([]);
  });

  it("offers Keep when the meeting was set aside, and asking works once it is kept", async () => {
    await control.call("POST", "/__fake-life/meetings", { id: OTHER_MEETING_ID, stage: "discarded", title: "Mic check" });
    const { page } = await openSignedIn(`/meetings/${OTHER_MEETING_ID}`);
    const dock = dockOf(page);
    const field = dock.getByRole("textbox", { name: "Ask Tev" });
    await field.fill("What did we decide?");
    await field.press("Enter");
    const alert = dock.getByRole("alert").filter({ hasText: "This recording was set aside as a test or empty capture. Keep it to ask about it." });
    await alert.waitFor({ timeout: 20_000 });
    await alert.getByRole("button", { name: "Keep" }).click();
    await dock.getByText("Kept. You can ask about it now.").waitFor();
    expect(await control.requests(`/meetings/${OTHER_MEETING_ID}/restore`, "POST")).toHaveLength(1);
    // The question came back to the composer; sent again, it is answered.
    expect(await field.inputValue()).toBe("What did we decide?");
    await field.press("Enter");
    await dock.getByRole("article", { name: "Answer" }).getByRole("heading", { name: "Key decisions" }).waitFor({ timeout: 20_000 });
  });
});

describe("file playbooks from the / menu", () => {
  it("make their file in the theme Create would choose", async () => {
    const { access: accessToken } = await new AccountShell(control).signIn();
    const made = await control.api("POST", "/playbooks", { name: "Q3 report", prompt: "Write the quarter's report.", scope: "meeting", category: "create", slug: "q3-report", skill: "pdf_report", skillOptions: {} }, accessToken);
    expect(made.status).toBeLessThan(300);
    const { page, errors } = await openSignedIn(`/meetings/${MEETING_ID}`);
    const runs = async (command: string) => {
      const before = (await control.requests(`/meetings/${MEETING_ID}/chat`, "POST")).length;
      const field = dockOf(page).getByRole("textbox", { name: "Ask Tev" });
      // The composer sends nothing while the previous answer still streams.
      await dockOf(page).getByRole("button", { name: "Stop", exact: true }).waitFor({ state: "detached", timeout: 20_000 });
      // Enter takes the command from the "/" menu, the next one runs it.
      await field.fill(`/${command}`);
      await field.press("Enter");
      await field.press("Enter");
      await expect.poll(async () => (await control.requests(`/meetings/${MEETING_ID}/chat`, "POST")).length, { timeout: 20_000 }).toBe(before + 1);
      return (await control.requests(`/meetings/${MEETING_ID}/chat`, "POST")).at(-1)!.body;
    };
    // No theme of its own and none chosen yet: the catalog's default for reports.
    expect(await runs("q3-report")).toMatchObject({ playbook_id: made.body.playbook.id, skill_theme: "sand" });
    // The person's last choice comes first: before the kind's default and before a playbook's own theme.
    await page.evaluate(() => localStorage.setItem("tev.artifactTheme.v1:user-1", JSON.stringify({ theme: "slate" })));
    await page.reload();
    expect((await runs("q3-report")).skill_theme).toBe("slate");
    expect((await runs("launch-slides")).skill_theme).toBe("slate");
    // A playbook that makes no file sends no theme.
    expect(await runs("follow-up")).not.toHaveProperty("skill_theme");
    expect(errors).toEqual([]);
  });
});

describe("Create menu", () => {
  it("runs a file playbook in the meeting's dock with the playbook's own theme", async () => {
    const { page, errors } = await openSignedIn(`/meetings/${MEETING_ID}`);
    await page.getByRole("button", { name: "Create" }).click();
    const menu = page.getByRole("menu");
    await menu.getByText("Make a file from this note").waitFor();
    await menu.getByText("Slides", { exact: true }).waitFor();
    // A playbook that isn't about files is not offered.
    expect(await menu.getByRole("menuitem", { name: "Follow-up email" }).count()).toBe(0);
    await menu.getByRole("menuitem", { name: "Launch slides" }).click();
    const dock = dockOf(page);
    await dock.getByRole("article", { name: "Answer" }).getByText("Launch slides", { exact: false }).first().waitFor();
    const [run] = await control.requests(`/meetings/${MEETING_ID}/chat`, "POST");
    // "Launch slides" carries the theme "ink"; nothing was chosen before.
    expect(run.body).toMatchObject({ message: "", skill_theme: "ink" });
    expect(typeof run.body.playbook_id).toBe("string");
    await menu.waitFor({ state: "detached" });
    // "Browse Create playbooks" opens the library on that category.
    await page.getByRole("button", { name: "Create" }).click();
    await menu.getByRole("menuitem", { name: "Browse Create playbooks" }).click();
    await expect.poll(() => new URL(page.url()).searchParams.get("category")).toBe("create");
    expect(errors).toEqual([]);
  });

  it("is blocked while the transcript is being written; a failed read of the playbooks can be tried again", async () => {
    const { page } = await openSignedIn(`/meetings/${MEETING_ID}`);
    await control.meeting({ id: MEETING_ID, title: "Weekly sync", created_at: new Date().toISOString(), transcribe_status: "in_progress", status: "in_progress" });
    await page.reload();
    const create = page.getByRole("button", { name: "Create" });
    const menu = page.getByRole("menu");
    await create.click();
    await menu.getByText("Files can be made once the transcript is ready.").waitFor();
    expect(await menu.getByRole("menuitem").count()).toBe(0);
    await page.keyboard.press("Escape");

    await control.meeting({ id: MEETING_ID, title: "Weekly sync", created_at: new Date().toISOString(), transcribe_status: "completed", status: "completed" });
    // The read and its one retry fail.
    await control.fault({ path: "/playbooks/commands", method: "GET", status: 500, times: 2 });
    await page.reload();
    await create.click();
    await menu.getByRole("menuitem", { name: "Couldn’t load playbooks. Try again" }).click({ timeout: 20_000 });
    await create.click();
    await menu.getByRole("menuitem", { name: "Launch slides" }).waitFor();
  });

  it("hands a file to the dock to revise it", async () => {
    await control.call("POST", "/__fake-artifacts/seed", { meeting_id: MEETING_ID });
    const { page } = await openSignedIn(`/meetings/${MEETING_ID}`);
    const section = page.getByRole("region", { name: "Created" });
    await section.getByRole("button", { name: "Open Launch plan" }).click();
    await page.getByRole("dialog", { name: "Launch plan" }).getByRole("button", { name: "Revise in Ask" }).click();
    const field = dockOf(page).getByRole("textbox", { name: "Ask Tev" });
    await expect.poll(() => field.inputValue()).toBe("Revise “Launch plan” (slides): ");
    await dockOf(page).getByText("Ask about this note").waitFor();
    expect(await control.requests(`/meetings/${MEETING_ID}/chat`, "POST")).toHaveLength(0);
  });
});
