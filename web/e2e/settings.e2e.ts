// The settings pages against the fake service: every page opens, the photo crop and upload, the
// template editor with reordering, API keys and their limit, the data export, connections, sign
// out and account deletion.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { installFakeShell, screenshot, screenshotSizes } from "./harness";
import { control, env, newPage } from "./setup";

async function open(path: string) {
  const shell = new AccountShell(control);
  await shell.signIn();
  const opened = await newPage();
  await installFakeShell(opened.page, shell.handle);
  await opened.page.goto(env.origin + path);
  return { ...opened, shell };
}

const fake = (path: string, body: unknown) => control.call("POST", path, body);

/** A PNG drawn by the browser itself. */
async function pngBytes(page: Page, width: number, height: number): Promise<Buffer> {
  const data = await page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext("2d")!;
      ctx.fillStyle = "#3d5afe";
      ctx.fillRect(0, 0, w, h);
      ctx.fillStyle = "#fff";
      ctx.fillRect(w / 4, h / 4, w / 2, h / 2);
      return canvas.toDataURL("image/png").split(",")[1];
    },
    [width, height] as const,
  );
  return Buffer.from(data, "base64");
}

describe("settings pages", () => {
  it.each([
    ["/settings/general", "General", "Word dictionary"],
    ["/settings/profile", "Profile", "person@example.com"],
    ["/settings/summary", "Summary", "Default template for new recordings"],
    ["/settings/templates", "Templates", "Client check-in"],
    ["/settings/storage", "Storage", "Tev doesn't keep your audio. It's deleted as soon as it's transcribed."],
    ["/settings/connections", "Connections", "Match recordings to events and ask Tev about your schedule."],
    ["/settings/support", "Support", "Tell us what to build next"],
    ["/settings/developers", "Developers", "Cursor on my laptop"],
  ])("%s opens with its content", async (path, title, text) => {
    const { page, errors } = await open(path);
    await page.getByRole("heading", { name: title, exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText(text).first().waitFor({ timeout: 15_000 });
    expect(errors).toEqual([]);
  });

  it("saves the word dictionary and lists the terms the service refused", async () => {
    const { page } = await open("/settings/general");
    await page.getByRole("button", { name: "2 terms" }).click({ timeout: 15_000 });
    const box = page.getByRole("textbox", { name: "Vocabulary terms, one per line" });
    await box.fill("Tevlumen\n\nAcme Corp\none two three four five six seven");
    await page.getByText("3 terms · 10 / 1000 words").waitFor();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved. 1 term could not be used.").waitFor();
    await page.getByText("one two three four five six seven — more than 6 words").waitFor();
    const [put] = await control.requests("/users/me/transcription-settings", "PUT");
    expect(put.body.custom_vocabulary).toEqual(["Tevlumen", "Acme Corp", "one two three four five six seven"]);
    expect(await box.inputValue()).toBe("Tevlumen\nAcme Corp");
  });

  it("crops a chosen photo and uploads it with progress to storage", async () => {
    const { page, errors } = await open("/settings/profile");
    await page.getByRole("button", { name: "Upload profile photo" }).waitFor({ timeout: 15_000 });
    await page.locator('input[type="file"]').setInputFiles({ name: "gif.gif", mimeType: "image/gif", buffer: Buffer.from("GIF89a") });
    await page.getByText("Use a JPEG, PNG, or WEBP image.").waitFor();

    await page.locator('input[type="file"]').setInputFiles({ name: "me.png", mimeType: "image/png", buffer: await pngBytes(page, 900, 600) });
    const dialog = page.getByRole("dialog", { name: "Adjust your photo" });
    await dialog.getByText("Drag to reposition. Zoom to fit your face in the circle.").waitFor();
    await dialog.getByRole("button", { name: "Zoom in" }).click();
    await dialog.getByRole("button", { name: "Save photo" }).click();
    await page.getByText("Photo updated").waitFor({ timeout: 15_000 });
    await page.getByRole("img", { name: "Profile photo" }).waitFor();
    await page.getByRole("button", { name: "Change profile photo" }).waitFor();
    await screenshotSizes(page, "profile-with-photo");

    const [start] = await control.requests("/users/me/photo", "POST");
    expect(start.body.contentType).toBe("image/png");
    const [complete] = await control.requests("/users/me/photo/complete", "POST");
    const stored = await control.fetchAbsolute(`https://x/__storage/${encodeURIComponent(complete.body.path)}`);
    expect(stored.status).toBe(200);
    expect(errors).toEqual([]);
  });

  it("edits a template with a reordered section and refuses duplicate titles first", async () => {
    const { page, errors } = await open("/settings/templates/new");
    await page.getByLabel("Template name").fill("Client call", { timeout: 15_000 });
    const titles = page.getByRole("textbox", { name: "Section title" });
    const instructions = page.getByRole("textbox", { name: "Instructions for Tev…" });
    await titles.nth(0).fill("Decisions");
    await instructions.nth(0).fill("What was decided");
    await page.getByRole("button", { name: "Add section" }).click();
    await titles.nth(1).fill("decisions ");
    await instructions.nth(1).fill("Who does what");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    expect(await page.getByText("Each section needs a unique title.").count()).toBe(2);
    await titles.nth(1).fill("Next steps");
    await page.getByRole("combobox", { name: "Format" }).nth(1).selectOption("table");
    await page.getByRole("textbox", { name: "New column name" }).fill("Owner");
    await page.getByRole("button", { name: "Add column" }).click();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Add at least 2 columns.").waitFor();
    await page.getByRole("textbox", { name: "New column name" }).fill("Due");
    await page.getByRole("textbox", { name: "New column name" }).press("Enter");

    // Drag "Next steps" above "Decisions" by its handle.
    const from = (await page.getByRole("button", { name: "Drag to reorder section 2" }).boundingBox())!;
    const to = (await page.getByRole("button", { name: "Drag to reorder section 1" }).boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y - 10, { steps: 5 });
    await page.mouse.move(to.x + to.width / 2, to.y - 20, { steps: 10 });
    await page.mouse.up();
    await expect.poll(() => titles.nth(0).inputValue()).toBe("Next steps");

    await page.keyboard.press("Control+s");
    await page.waitForURL(/\/settings\/templates\/[0-9a-f-]{36}$/, { timeout: 15_000 });
    const [create] = await control.requests("/summary-templates", "POST");
    expect(create.body).toEqual({
      name: "Client call",
      isPublic: false,
      sections: [
        { title: "Next steps", instruction: "Who does what", format: "table", columns: ["Owner", "Due"] },
        { title: "Decisions", instruction: "What was decided", format: "bullets" },
      ],
    });
    await page.getByText("Created “Client call”.").waitFor();
    expect(errors).toEqual([]);
  });

  it("a built-in template is read-only and its free-text kind cannot be copied", async () => {
    const { page } = await open("/settings/templates");
    const row = page.getByRole("region", { name: "Other", exact: true });
    await row.getByRole("button", { name: "More actions" }).click({ timeout: 15_000 });
    await page.getByRole("menuitem", { name: "Duplicate to edit" }).click();
    await page.getByText("This is one of Tev’s built-in formats, so it can’t be copied.").waitFor();
    await page.goto(env.origin + "/settings/templates/tpl-general");
    await page.getByText("This is one of Tev’s built-in formats. Its structure is managed by Tev.").waitFor({ timeout: 15_000 });
    expect(await page.getByRole("button", { name: "Save", exact: true }).count()).toBe(0);
  });

  it("creates an API key, shows its secret once, and stops at the limit", async () => {
    const { page } = await open("/settings/developers");
    await page.getByRole("button", { name: "Create key" }).click({ timeout: 15_000 });
    const dialog = page.getByRole("dialog", { name: "Create an API key" });
    await dialog.getByRole("textbox", { name: "Name" }).fill("x".repeat(61));
    for (const name of ["Read meetings", "Read to-dos", "Read templates", "Read daily recaps"]) await dialog.getByRole("checkbox", { name }).uncheck();
    await dialog.getByRole("button", { name: "Create key" }).click();
    await dialog.getByText("Keep the name to 60 characters.").waitFor();
    await dialog.getByText("Pick at least one permission.").waitFor();
    expect(await control.requests("/users/me/api-keys", "POST")).toEqual([]);

    await dialog.getByRole("textbox", { name: "Name" }).fill(" Claude at home ");
    await dialog.getByRole("checkbox", { name: "Read daily recaps" }).check();
    await dialog.getByRole("checkbox", { name: "Read meetings" }).check();
    await dialog.getByRole("button", { name: "Create key" }).click();
    const shown = page.getByRole("dialog", { name: "Copy your new key" });
    const secret = await shown.getByRole("textbox", { name: "Your new API key" }).inputValue();
    expect(secret).toMatch(/^tev_/);
    await shown.getByText(`Bearer ${secret}`).waitFor();
    expect(page.url()).not.toContain(secret);
    // A click outside keeps the key on screen.
    await page.mouse.click(5, 5);
    await shown.waitFor();
    await shown.getByRole("button", { name: "Done" }).click();
    expect(await page.getByText(secret).count()).toBe(0);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + location.href);
    expect(stored).not.toContain(secret);
    const [post] = await control.requests("/users/me/api-keys", "POST");
    expect(post.body).toEqual({ name: "Claude at home", scopes: ["meetings:read", "recaps:read"] });
    await page.getByRole("list", { name: "API keys" }).getByText("Claude at home").waitFor();

    const keys = Array.from({ length: 10 }, (_, i) => ({ id: `k${i}`, name: `Key ${i}`, prefix: `tev_${i}`, scopes: ["meetings:read"], created_at: "2026-01-01T00:00:00Z" }));
    await fake("/__fake-settings/set", { api_keys: keys });
    await page.reload();
    await page.getByText("You have 10 keys, the most an account can hold. Revoke one to make another.").waitFor({ timeout: 15_000 });
    expect(await page.getByRole("button", { name: "Create key" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Revoke Key 3" }).click();
    await page.getByRole("dialog", { name: "Revoke this key?" }).getByRole("button", { name: "Revoke key" }).click();
    await expect.poll(() => page.getByText("Key 3", { exact: true }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Create key" }).isEnabled()).toBe(true);
  });

  it("starts a data export and follows it until it is ready", async () => {
    await fake("/__fake-settings/set", { export_steps_ms: [1_500, 1_500] });
    const { page } = await open("/settings/developers");
    await page.getByRole("button", { name: "Export data" }).click({ timeout: 15_000 });
    await page.getByText("Preparing your export. This can take a few minutes, and you can leave this page.").waitFor();
    expect(await page.getByRole("button", { name: "Preparing…" }).isDisabled()).toBe(true);
    await page.getByText(/^Your export is ready · 4\.5 MB · available until /).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Download" }).waitFor();
    expect((await control.requests("/users/me/export", "GET")).length).toBeGreaterThanOrEqual(2);

    await control.fault({ path: "/users/me/export", method: "POST", status: 429, body: { error: { message: "slow down" } } });
    await page.getByRole("button", { name: "Export again" }).click();
    await page.getByText("You’ve reached today’s limit of 3 exports. Try again tomorrow.").waitFor();
  });

  it("follows a connection's provider page only over https", async () => {
    await fake("/__fake-integrations/set", { redirect_url: "http://provider.example/authorize" });
    const { page } = await open("/settings/connections");
    await page.getByRole("button", { name: "Connect Notion" }).click({ timeout: 15_000 });
    await page.getByText("Could not start the connection").waitFor();
    expect(new URL(page.url()).pathname).toBe("/settings/connections");

    await page.getByRole("button", { name: "Connect Notion" }).click();
    // The provider's page connects the app and returns to the callback, which verifies it once
    // and goes back to Connections.
    await page.getByRole("button", { name: "Disconnect Notion" }).waitFor({ timeout: 20_000 });
    expect(new URL(page.url()).pathname).toBe("/settings/connections");
    const connects = await control.requests("/integrations/notion/connect", "POST");
    expect(connects.map((c) => c.body)).toEqual([{ platform: "desktop" }, { platform: "desktop" }]);
    expect((await control.requests("", "POST")).filter((r) => r.path.startsWith("/integrations/connections/")).length).toBe(1);
    expect(await page.evaluate(() => sessionStorage.getItem("tev.pendingConnectionId"))).toBeNull();
  });

  it("the connection callback without a pending connection has nothing to finish", async () => {
    const { page } = await open("/integrations/callback?toolkit=notion");
    await page.getByText("No pending connection found.").waitFor({ timeout: 15_000 });
    await page.getByRole("link", { name: "Back to Connections" }).waitFor();
  });

  it("signs out and forgets the person's note tabs", async () => {
    const { page, shell } = await open("/settings/profile");
    await page.evaluate(() => localStorage.setItem("tev.noteTabs.v1:user-1", JSON.stringify({ tabs: [{ id: "0f8fad5b-d9cb-469f-a165-70867728950e", title: "A", lastActiveAt: 1 }] })));
    await page.getByRole("button", { name: "Sign out" }).click({ timeout: 15_000 });
    await page.waitForURL(/\/login/);
    expect(shell.counts.auth_sign_out).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem("tev.noteTabs.v1:user-1"))).toBeNull();
  });

  // What a person typed and Tev does not have yet is kept on this computer for that person only.
  it("sign-out names the notes not yet sent and deletes them; another account here is offered none of the first's", async () => {
    const meetingId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // One meeting both people can open (shared with the second, say), as the first's kept edit
    // would otherwise have nowhere to show.
    const meetingOf = (userId: string) =>
      control.call("POST", "/__fake-life/meetings", { id: meetingId, stage: "ready", title: "Weekly sync", user_notes: "Call Dana.", user_id: userId });
    await meetingOf("user-1");
    const shell = new AccountShell(control);
    await shell.signIn("first@example.com");
    const { page, errors } = await newPage();
    await installFakeShell(page, shell.handle);
    // The open edit asks before the page goes: yes, each time.
    page.on("dialog", (dialog) => void dialog.accept());
    const kept = () => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tev.unsent.") || key.startsWith("tev.notesDraft.")));
    const yourNotes = page.getByRole("region", { name: "Your notes" });
    const field = yourNotes.getByRole("textbox", { name: "Your notes" });
    const openMeeting = () => page.goto(`${env.origin}/meetings/${meetingId}`);
    /** Leaves an edit of "Your notes" open, unsent. */
    const typeUnsent = async (typed: string) => {
      await openMeeting();
      await yourNotes.getByRole("button", { name: "Edit" }).click({ timeout: 20_000 });
      await field.press("End");
      await field.pressSequentially(typed);
      await expect.poll(kept).toHaveLength(1);
    };
    const signInAs = async (email: string, userId: string) => {
      await meetingOf(userId);
      await shell.signIn(email);
      shell.accessToken = null;
      await openMeeting();
      await yourNotes.getByText("Call Dana.").waitFor({ timeout: 20_000 });
    };
    const signOut = async () => {
      await page.goto(`${env.origin}/settings/profile`);
      await page.getByRole("button", { name: "Sign out" }).click({ timeout: 20_000 });
    };

    // The first person's session ends without a sign-out: the second finds nothing of theirs, and
    // the first finds it all again.
    await typeUnsent(" First's words.");
    await signInAs("second@example.com", "user-2");
    expect(await field.count()).toBe(0);
    await signOut();
    await page.waitForURL(/\/login/, { timeout: 20_000 });
    expect(await kept()).toHaveLength(1);
    await meetingOf("user-1");
    await shell.signIn("first@example.com");
    shell.accessToken = null;
    await openMeeting();
    await expect.poll(() => field.inputValue(), { timeout: 20_000 }).toBe("Call Dana. First's words.");

    // Signing out asks first, naming what would be lost; Cancel keeps everything.
    await signOut();
    const dialog = page.getByRole("dialog", { name: "Sign out and delete unsent notes?" });
    await dialog.getByRole("listitem").filter({ hasText: "Your notes on “Weekly sync”" }).waitFor();
    await screenshot(page, "sign-out-unsent");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(await kept()).toHaveLength(1);
    expect(shell.counts.auth_sign_out).toBe(1);
    await page.getByRole("button", { name: "Sign out" }).click();
    await dialog.getByRole("button", { name: "Sign out anyway" }).click();
    await page.waitForURL(/\/login/, { timeout: 20_000 });
    expect(await kept()).toEqual([]);
    await signInAs("second@example.com", "user-2");
    expect(await field.count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("deletes the account only after DELETE is typed, then signs out and deletes the notes it had not sent", async () => {
    const { page, shell } = await open("/settings/profile");
    await page.getByRole("button", { name: "Delete account" }).waitFor({ timeout: 15_000 });
    // Notes typed after a recording stopped, kept here for the person, and those the dock kept.
    await page.evaluate(() => {
      localStorage.setItem("tev.unsent.v1:user-1:recording:main:s-1:title", JSON.stringify("Launch"));
      localStorage.setItem("tev.unsent.v1:recording:dock:s-2:notes", JSON.stringify("From the dock"));
      localStorage.setItem("tev.unsent.v1:user-2:user_notes:m-1", JSON.stringify({ text: "Someone else's", refused: false }));
    });
    await page.getByRole("button", { name: "Delete account" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete your account?" });
    expect((await dialog.getByRole("listitem").allTextContents()).sort()).toEqual(["Notes typed for a recording", "Notes typed for the recording “Launch”"]);
    const confirm = dialog.getByRole("button", { name: "Delete account" });
    await dialog.getByRole("textbox").fill("delete");
    expect(await confirm.isDisabled()).toBe(true);
    await dialog.getByRole("textbox").fill("DELETE");
    await confirm.click();
    await page.waitForURL(/\/login/, { timeout: 15_000 });
    expect((await control.requests("/users/delete-profile", "DELETE")).length).toBe(1);
    expect(shell.counts.auth_sign_out).toBe(1);
    expect(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tev.unsent.")))).toEqual(["tev.unsent.v1:user-2:user_notes:m-1"]);
  });

  it("names a default template that is not in the list Unavailable template", async () => {
    // Someone else's private template: the default answer still carries it, the list does not.
    await control.call("POST", "/__fake-templates/set", {
      templates: [
        { id: "tpl-general", name: "General meeting", isCore: true },
        { id: "tpl-private", name: "Their private format", isCore: false, userId: "user-other", isPublic: false },
      ],
      default_id: "tpl-private",
    });
    const { page } = await open("/settings/summary");
    await page.getByText("Unavailable template").waitFor({ timeout: 15_000 });
    expect(await page.getByText("Their private format").count()).toBe(0);
  });
});
