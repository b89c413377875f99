import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { emitShellEvent, installFakeShell } from "./harness";
import { control, env, MEETING_ID, newPage, OTHER_MEETING_ID } from "./setup";

describe("signed-in session", () => {
  it("refreshes once after a 401 and sends the request again with the new token", async () => {
    await control.meeting({ id: MEETING_ID, title: "First" });
    await control.meeting({ id: OTHER_MEETING_ID, title: "Second" });
    const shell = new AccountShell(control);
    await shell.signIn();
    const { page, errors } = await newPage();
    await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    await page.getByTestId("meeting-title").getByText("First").waitFor();
    // Start-up: the page has no access token and takes the shell's; nothing is refreshed yet.
    expect(shell.counts.auth_access_token).toBe(1);
    expect(shell.counts.auth_refresh).toBeUndefined();
    // The page's own follow-up reads must be done first: one of them meeting the revoked token
    // would refresh before the navigation, and the meeting would be read only once. The rail's
    // folders come after the first frame, and with them the last of those reads.
    await page.getByRole("region", { name: "Folders" }).waitFor();
    await page.waitForLoadState("networkidle");

    await control.revokeAccessTokens();
    await emitShellEvent(page, "app://navigate", `/meetings/${OTHER_MEETING_ID}`);
    await page.getByTestId("meeting-title").getByText("Second").waitFor();
    expect(shell.counts.auth_refresh).toBe(1);
    const reads = await control.requests(`/meetings/${OTHER_MEETING_ID}`);
    expect(reads).toHaveLength(2);
    expect(reads[0].headers.authorization).not.toBe(reads[1].headers.authorization);
    expect(errors).toEqual([]);
  });

  it.each([
    ["an upper-case id", `/meetings/${OTHER_MEETING_ID.toUpperCase()}`],
    ["a trailing slash", `/meetings/${OTHER_MEETING_ID}/`],
    ["another screen", "/settings"],
  ])("ignores a shell navigation to %s", async (_name, path) => {
    await control.meeting({ id: MEETING_ID, title: "First" });
    await control.meeting({ id: OTHER_MEETING_ID, title: "Second" });
    const shell = new AccountShell(control);
    await shell.signIn();
    const { page } = await newPage();
    await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    await page.getByTestId("meeting-title").getByText("First").waitFor();
    const visited: string[] = [];
    page.on("framenavigated", (frame) => {
      if (frame === page.mainFrame()) visited.push(new URL(frame.url()).pathname);
    });
    await emitShellEvent(page, "app://navigate", path);
    // A navigation the page takes, asked for after the one it must ignore: once it is shown,
    // the first would have been taken before it.
    await emitShellEvent(page, "app://navigate", `/meetings/${OTHER_MEETING_ID}`);
    await page.getByTestId("meeting-title").getByText("Second").waitFor();
    expect([...new Set(visited)]).toEqual([`/meetings/${OTHER_MEETING_ID}`]);
  });

  it("keeps the stored session when the service fails at start-up, and signs in once it answers", async () => {
    const shell = new AccountShell(control);
    await shell.signIn();
    await control.fault({ path: "/users/me", method: "GET", status: 503, body: { error: { message: "maintenance" } } });
    const { page } = await newPage();
    await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/`);
    await page.getByRole("heading", { name: "All conversations" }).waitFor({ timeout: 15_000 });
    expect(shell.counts.auth_sign_out).toBeUndefined();
    expect(shell.refreshToken).not.toBeNull();
    expect(await control.requests("/users/me", "GET")).toHaveLength(2);
  });

  it("in a browser keeps the refresh token when the refresh answers 503", async () => {
    const pair = await control.tokens();
    await control.fault({ path: "/auth/refresh-tokens", status: 503, times: 1 });
    const { page } = await newPage();
    await page.addInitScript((refresh) => {
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem("tev_refresh_token", refresh);
      }
    }, pair.refresh);
    await page.goto(`${env.origin}/`);
    await page.getByRole("heading", { name: "All conversations" }).waitFor({ timeout: 15_000 });
    expect(await control.requests("/auth/refresh-tokens")).toHaveLength(2);
  });

  it("signs out when the shell's refresh is refused", async () => {
    const shell = new AccountShell(control);
    shell.refreshToken = "not-a-valid-refresh-token";
    const { page } = await newPage();
    await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/`);
    await page.getByText("New to Tev? Your first code creates your account.").waitFor();
    expect(shell.refreshToken).toBeNull();
  });
});

describe("realtime socket", () => {
  it("connects with the access token and re-reads a meeting when its job completes", async () => {
    await control.meeting({ id: MEETING_ID, title: "Before", transcribe_status: "in_progress" });
    const shell = new AccountShell(control);
    await shell.signIn();
    const { page, errors } = await newPage();
    await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    await page.getByTestId("meeting-title").getByText("Before").waitFor();
    await expect.poll(async () => (await control.handshakes()).connected.length).toBe(1);
    const { handshakes } = await control.handshakes();
    const profileRead = (await control.requests("/users/me", "GET")).at(-1)!;
    expect(`Bearer ${handshakes[0].token}`).toBe(profileRead.headers.authorization);

    await control.meeting({ id: MEETING_ID, title: "After", transcribe_status: "completed", summaries: [{ id: "s1", is_primary: true, summary: "## Notes\n\n- [x] shipped <script>window.bad=1</script>" }] });
    await control.emit("job_completed", { meetingId: MEETING_ID, type: "job_completed", jobType: "transcription" });
    await page.getByTestId("meeting-title").getByText("After").waitFor();
    await page.getByRole("heading", { name: "Notes" }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { bad?: number }).bad)).toBeUndefined();
    // The notes editor shows the to-do (checked); the script stays text.
    expect(await page.getByRole("checkbox", { name: /shipped/ }).isChecked()).toBe(true);
    expect(errors).toEqual([]);
  });
});
