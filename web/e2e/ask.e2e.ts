import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { control, MEETING_ID, OTHER_MEETING_ID } from "./setup";
import { openSignedIn } from "./signed-in";

const askState = () => control.call<{ aborted: number; finished: number }>("GET", "/__fake-ask/state");

async function ask(page: Page, text: string) {
  const field = page.getByRole("textbox", { name: "Ask Tev" });
  await field.fill(text);
  await field.press("Enter");
}

describe("Ask", () => {
  it("streams an answer with its tools, sources and blocks; only web links stay links", async () => {
    const { page, errors } = await openSignedIn("/ask");
    await page.getByText("What’s on your mind", { exact: false }).waitFor();
    await ask(page, "What did we decide about the launch?");

    const answer = page.getByRole("article", { name: "Answer" });
    await answer.getByRole("heading", { name: "Key decisions" }).waitFor();
    await answer.getByRole("link", { name: /Weekly sync/ }).first().waitFor();
    await expect.poll(() => answer.getByText("Ship the Grüße release on Friday — agreed by everyone 🎉").count(), { timeout: 20_000 }).toBe(1);
    await answer.getByText("Used Slack").waitFor();
    await answer.getByRole("button", { name: "Draft a follow-up email" }).waitFor();
    // The Markdown link and the list row with a script address are shown as text only.
    await answer.getByRole("link", { name: "the launch deck" }).waitFor();
    expect(await answer.getByRole("link", { name: "this odd link" }).count()).toBe(0);
    await answer.getByText("Suspicious row").waitFor();
    expect(await answer.getByRole("link", { name: /Suspicious row/ }).count()).toBe(0);
    // After the stream the stored chat is read again and becomes the chat's name.
    await page.getByRole("heading", { level: 1, name: "What did we decide about the launch?" }).waitFor();

    const [sent] = await control.requests("/chat/global", "POST");
    expect(sent.body).toMatchObject({ message: "What did we decide about the launch?", stream: true, tools: true, ui: true, stream_features: ["ping", "sources", "artifacts"] });
    expect(sent.body).not.toHaveProperty("session_id");
    expect(typeof sent.body.timezone).toBe("string");

    // A follow-up continues the same session.
    await answer.getByRole("button", { name: "What is still open?" }).click();
    await expect.poll(async () => (await control.requests("/chat/global", "POST")).length, { timeout: 20_000 }).toBe(2);
    const second = (await control.requests("/chat/global", "POST"))[1];
    expect(second.body.session_id).toBeTruthy();
    await expect.poll(async () => (await askState()).finished, { timeout: 20_000 }).toBe(2);

    // A smaller window keeps the newest message in view.
    const scroller = page.getByRole("article", { name: "Answer" }).last().locator("xpath=ancestor::div[contains(@class,'overflow-auto')][1]");
    const gap = () => scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(gap).toBeLessThan(2);
    await page.setViewportSize({ width: 900, height: 600 });
    await expect.poll(gap).toBeLessThan(2);
    expect(await page.getByRole("button", { name: "Jump to the latest" }).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("shows a generated file of an answer as its card, with Download and a way to its note", async () => {
    await control.call("POST", "/__fake-artifacts/seed", { meeting_id: MEETING_ID });
    const { page, errors } = await openSignedIn("/ask");
    await ask(page, "Make a file of the launch plan");
    const card = page.getByRole("article", { name: "Answer" }).getByLabel("Launch plan");
    await card.getByRole("button", { name: "Download" }).waitFor({ timeout: 20_000 });
    await card.getByRole("link", { name: "Open in note" }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe(`/meetings/${MEETING_ID}`);
    expect(errors).toEqual([]);
  });

  it("Stop aborts the request and gives the text back", async () => {
    const { page } = await openSignedIn("/ask");
    await ask(page, "Tell me something slow");
    await page.getByText("Word 2", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(async () => (await askState()).aborted, { timeout: 20_000 }).toBe(1);
    await page.getByRole("button", { name: "Send" }).waitFor();
    await expect.poll(() => page.getByRole("textbox", { name: "Ask Tev" }).inputValue(), { timeout: 20_000 }).toBe("Tell me something slow");
  });

  it("shows an error that arrives mid-stream and keeps the question", async () => {
    const { page } = await openSignedIn("/ask");
    await ask(page, "Answer midway please");
    await page.getByRole("alert").getByText("The model stopped answering.").waitFor();
    await expect.poll(() => page.getByRole("textbox", { name: "Ask Tev" }).inputValue(), { timeout: 20_000 }).toBe("Answer midway please");
  });

  it("offers copy and rating under an answer made only of blocks", async () => {
    const { page, errors } = await openSignedIn("/ask");
    await page.getByText("What’s on your mind", { exact: false }).waitFor();
    await ask(page, "Links for the launch, blocks only");
    const answer = page.getByRole("article", { name: "Answer" });
    await answer.getByText("Related links").waitFor({ timeout: 20_000 });
    // Once the stored chat has replaced the streamed one.
    await page.getByRole("heading", { level: 1, name: "Links for the launch, blocks only" }).waitFor();
    await answer.getByRole("button", { name: "Copy response" }).waitFor();
    const good = answer.getByRole("button", { name: "Good response" });
    await good.click();
    await expect.poll(() => good.getAttribute("aria-pressed")).toBe("true");
    expect(await answer.getByRole("button", { name: "Poor response" }).getAttribute("aria-pressed")).toBe("false");
    expect(errors).toEqual([]);
  });

  it("ends the answer at a line that is not JSON", async () => {
    const { page } = await openSignedIn("/ask");
    await ask(page, "Give me a broken answer");
    await page.getByRole("alert").waitFor();
    expect(await page.getByText("never shown").count()).toBe(0);
  });

  it("runs playbooks as / commands", async () => {
    const { page, errors } = await openSignedIn("/ask");
    const field = page.getByRole("textbox", { name: "Ask Tev" });
    // Sent while the commands still load, a command does nothing: wait for them (the starters).
    await page.getByRole("button", { name: "/follow-up" }).waitFor();
    // A command typed with capitals and a few words runs with those words.
    await ask(page, "/Weekly-Review for the board");
    await page.getByRole("article", { name: "Answer" }).getByText("Weekly review", { exact: false }).first().waitFor();
    let runs = await control.requests("/chat/global", "POST");
    expect(runs[0].body).toMatchObject({ message: "for the board" });
    expect(typeof runs[0].body.playbook_id).toBe("string");

    // The menu: a meeting playbook asks which meeting first, then runs in a new chat.
    await control.meeting({ id: OTHER_MEETING_ID, title: "Design review", created_at: new Date(Date.now() - 3 * 86_400_000).toISOString(), transcribe_status: "completed" });
    await field.fill("/follow");
    const menu = page.getByRole("listbox", { name: "Playbooks" });
    await menu.getByRole("option", { name: /follow-up/ }).waitFor();
    await field.press("Enter");
    const picker = page.getByRole("dialog", { name: "Which meeting?" });
    await picker.getByText("Follow-up email runs on one meeting. Pick the one it should read.").waitFor();
    // The search dialog's date groups, in its order.
    await picker.getByRole("group", { name: "Last 7 days" }).getByRole("option", { name: /Design review/ }).waitFor();
    expect(await picker.getByRole("group").evaluateAll((groups) => groups.map((g) => g.getAttribute("aria-label")))).toEqual(["Today", "Last 7 days"]);
    await picker.getByRole("option", { name: /Weekly sync/ }).click();
    await page.getByText("/follow-up · Weekly sync").waitFor();
    await field.fill("for Dana");
    await field.press("Enter");
    await expect.poll(async () => (await control.requests("/chat/global", "POST")).length, { timeout: 20_000 }).toBe(2);
    runs = await control.requests("/chat/global", "POST");
    expect(runs[1].body).toMatchObject({ message: "for Dana", meeting_id: MEETING_ID });
    expect(runs[1].body).not.toHaveProperty("session_id");
    expect(errors).toEqual([]);
  });

  it("attaches the reason when a playbook needs an app it lacks, also while an answer streams", async () => {
    const { page, errors } = await openSignedIn("/ask");
    const field = page.getByRole("textbox", { name: "Ask Tev" });
    await page.getByRole("button", { name: "/follow-up" }).waitFor();
    // The reason shows at once even while another answer is still being written.
    await ask(page, "Tell me something slow");
    await page.getByText("Word 2", { exact: false }).waitFor();
    // Enter in the open menu chooses the command; the next Enter tries to run it.
    await field.fill("/notion-sync");
    await field.press("Enter");
    await page.getByText("Sync to Notion", { exact: true }).waitFor();
    await field.press("Enter");
    await page.getByText("Connect Notion to run this playbook.").waitFor();
    await page.getByRole("link", { name: "Connect apps" }).waitFor();
    // Plain text sent while streaming is refused and stays in the composer.
    await page.getByRole("button", { name: "Remove playbook" }).click();
    await ask(page, "Another question");
    expect(await field.inputValue()).toBe("Another question");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Send" }).waitFor();
    expect(await control.requests("/chat/global", "POST")).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it("confirms a proposal once, and shows an expired one as expired", async () => {
    const { page } = await openSignedIn("/ask");
    await ask(page, "Please propose a post");
    await expect.poll(async () => (await askState()).finished, { timeout: 20_000 }).toBe(1);
    await page.getByRole("button", { name: "Confirm" }).click();
    await page.getByText("Confirmed").waitFor();
    await page.getByText("Posted to #launch").waitFor();
    await ask(page, "An expired proposal please");
    await expect.poll(async () => (await askState()).finished, { timeout: 20_000 }).toBe(2);
    await page.getByRole("button", { name: "Confirm" }).click();
    await page.getByText("Expired — ask Tev again to redo this").waitFor();
  });

  it("a task card says when its answer did not go, keeps it, and sends it again", async () => {
    await control.fault({ path: "/agent/tasks/task-1/answer", method: "POST", status: 503, body: { error: { message: "Tasks are busy right now." } } });
    const { page, errors } = await openSignedIn("/ask");
    await ask(page, "Start a task for the follow-up");
    const answer = page.getByRole("article", { name: "Answer" });
    await answer.getByText("Who should the email go to?").waitFor({ timeout: 20_000 });
    const field = answer.getByRole("textbox", { name: "Answer…" });
    await field.fill("Dana");
    await field.press("Enter");
    await answer.getByRole("alert").getByText("Tasks are busy right now.").waitFor();
    expect(await field.inputValue()).toBe("Dana");

    await answer.getByRole("button", { name: "Send" }).click();
    await answer.getByText("Sent the email to Dana.").waitFor();
    expect(await answer.getByRole("alert").count()).toBe(0);
    expect((await control.requests("/agent/tasks/task-1/answer", "POST")).map((r) => r.body)).toEqual([{ answer: "Dana" }, { answer: "Dana" }]);
    expect(errors).toEqual([]);
  });

  it("sends q once with send=true and removes it from the address", async () => {
    const { page } = await openSignedIn("/ask?q=Hello%20from%20a%20link&send=true");
    await page.getByRole("article", { name: "Answer" }).getByRole("heading", { name: "Key decisions" }).waitFor();
    await expect.poll(() => new URL(page.url()).search, { timeout: 20_000 }).toBe("");
    await page.reload();
    await page.getByText("What’s on your mind", { exact: false }).waitFor();
    expect(await control.requests("/chat/global", "POST")).toHaveLength(1);
  });
});

describe("agent task sheet", () => {
  it("opens from the to-dos screen, answers the question and controls the task", async () => {
    const { page, errors } = await openSignedIn("/todos");
    // The row names the task's state in the sheet's own words.
    await page.getByRole("region", { name: "Tev is working on" }).getByText("Needs an answer", { exact: true }).waitFor({ timeout: 20_000 });
    await page.getByRole("region", { name: "Tev is working on" }).getByRole("button", { name: /Draft the follow-up email/ }).click();
    const sheet = page.getByRole("dialog", { name: "Task" });
    await sheet.getByRole("heading", { name: "Draft the follow-up email" }).waitFor();
    await sheet.getByText("Needs an answer", { exact: true }).waitFor();
    await sheet.getByRole("heading", { name: "Tev needs an answer" }).waitFor();
    await sheet.getByText(/^Updated /).waitFor();
    await sheet.getByText("Who should the email go to?").waitFor();
    await sheet.getByText("Read the meeting · Done").waitFor();
    await sheet.getByText("3 decisions found").waitFor();

    const field = sheet.getByRole("textbox", { name: "Type your answer" });
    const send = sheet.getByRole("button", { name: "Send answer" });
    await field.fill("   ");
    expect(await send.isDisabled()).toBe(true);
    // Shift+Enter starts a new line; Enter sends the trimmed answer.
    await field.fill(" Dana");
    await field.press("Shift+Enter");
    await field.type("and Lee ");
    await field.press("Enter");
    await sheet.getByRole("heading", { name: "Result" }).waitFor();
    await sheet.getByText("Sent the email to Dana\nand Lee.").waitFor();
    const [answered] = await control.requests("/agent/tasks/task-1/answer", "POST");
    expect(answered.body).toEqual({ answer: "Dana\nand Lee" });
    await sheet.getByText("You answered").waitFor();
    // A finished task offers no controls.
    expect(await sheet.getByRole("button", { name: "Cancel" }).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("shows a failed read with Try again, then offers the controls of each status", async () => {
    await control.call("POST", "/__fake-main/agent-tasks", {
      tasks: [{ id: "task-run", title: "Collect numbers", status: "running", plan: [], error: null, question: null, created_at: null, updated_at: null, action_item_id: null }],
    });
    // The read and its one retry fail.
    await control.fault({ path: "/agent/tasks/task-run", method: "GET", status: 500, times: 2 });
    const { page } = await openSignedIn("/todos");
    await page.getByRole("button", { name: /Collect numbers/ }).click();
    const sheet = page.getByRole("dialog", { name: "Task" });
    await sheet.getByText("Could not load this task.").waitFor({ timeout: 20_000 });
    await sheet.getByRole("button", { name: "Try again" }).click();
    await sheet.getByRole("heading", { name: "Collect numbers" }).waitFor();

    await sheet.getByRole("button", { name: "Pause" }).click();
    await sheet.getByRole("button", { name: "Resume" }).waitFor();
    await sheet.getByRole("button", { name: "Cancel" }).click();
    await sheet.getByText("Cancelled").first().waitFor();
    expect((await control.requests("/agent/tasks/task-run/control", "POST")).map((r) => r.body.action)).toEqual(["pause", "cancel"]);
    expect(await sheet.getByRole("button", { name: "Resume" }).count()).toBe(0);
  });
});
