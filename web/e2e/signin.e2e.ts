import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { installFakeShell } from "./harness";
import { control, env, MEETING_ID, newPage } from "./setup";

async function signInWithCode(page: import("playwright-core").Page, email: string, code: string) {
  await page.getByLabel("Email").fill(email);
  await page.getByRole("button", { name: "Continue", exact: true }).click();
  await page.getByText(`We sent a code to ${email.trim()}`).waitFor();
  await page.getByLabel("One-time code").fill(code);
  await page.getByRole("button", { name: "Continue", exact: true }).click();
}

describe("sign-in with a code", () => {
  it("in a browser: both steps, then the redirect target, tokens in web storage", async () => {
    await control.meeting({ id: MEETING_ID, title: "Design review" });
    const { page, errors } = await newPage();
    await page.goto(`${env.origin}/login?redirect=${encodeURIComponent(`/meetings/${MEETING_ID}`)}`);
    await page.getByText("New to Tev? Your first code creates your account.").waitFor();
    await signInWithCode(page, "  ada@example.com ", "123456");
    await page.getByTestId("meeting-title").getByText("Design review").waitFor();
    expect(new URL(page.url()).pathname).toBe(`/meetings/${MEETING_ID}`);

    expect((await control.requests("/auth/login-email"))[0].body).toEqual({ email: "ada@example.com" });
    expect((await control.requests("/auth/verify-otp"))[0].body).toEqual({ email: "ada@example.com", token: "123456" });
    const stored = await page.evaluate(() => [localStorage.getItem("tev_refresh_token"), sessionStorage.getItem("tev_access_token")]);
    expect(stored.every((t) => typeof t === "string" && t.length > 10)).toBe(true);
    expect(errors).toEqual([]);
  });

  it("shows the service's reason for a wrong code and goes back to step one when the address changes", async () => {
    const { page } = await newPage();
    await page.goto(`${env.origin}/login`);
    await signInWithCode(page, "ada@example.com", "000000");
    await page.getByRole("alert").getByText("That code is not valid").waitFor();
    expect(await control.requests("/auth/refresh-tokens")).toEqual([]);
    await page.getByLabel("Email").fill("ada2@example.com");
    await page.getByText("New to Tev? Your first code creates your account.").waitFor();
    expect(await page.getByLabel("One-time code").count()).toBe(0);
  });

  it("in desktop mode: the shell verifies the code and the page keeps no refresh token", async () => {
    const shell = new AccountShell(control);
    const { page, errors } = await newPage();
    const calls = await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/login`);
    await signInWithCode(page, "grace@example.com", " 123456 ");
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    expect(calls.find((c) => c.cmd === "auth_verify_otp")?.args).toEqual({ email: "grace@example.com", code: "123456" });
    expect(await control.requests("/auth/login-email")).toHaveLength(1);
    const stored = await page.evaluate(() => [localStorage.getItem("tev_refresh_token"), sessionStorage.getItem("tev_access_token")]);
    expect(stored).toEqual([null, null]);
    expect(shell.refreshToken).not.toBeNull();
    expect(await page.evaluate(() => document.documentElement.hasAttribute("data-desktop"))).toBe(true);
    expect(errors).toEqual([]);
  });

  it.each([
    ["another host", "//evil.example/steal"],
    ["a full address", "https://evil.example/"],
    ["a backslash trick", "/\\evil.example"],
  ])("ignores a redirect to %s and lands on /", async (_name, target) => {
    const { page } = await newPage();
    await page.goto(`${env.origin}/login?redirect=${encodeURIComponent(target)}`);
    await signInWithCode(page, "ada@example.com", "123456");
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    expect(new URL(page.url()).origin).toBe(env.origin);
    expect(new URL(page.url()).pathname).toBe("/");
  });

  it("sends a signed-out visitor to the sign-in screen with the page as redirect", async () => {
    const { page } = await newPage();
    await page.goto(`${env.origin}/meetings/${MEETING_ID}`);
    await page.getByText("New to Tev? Your first code creates your account.").waitFor();
    const url = new URL(page.url());
    expect([url.pathname, url.searchParams.get("redirect")]).toEqual(["/login", `/meetings/${MEETING_ID}`]);
  });
});

describe("the sign-in page the shell opens when no session is stored", () => {
  /** A page whose main script is held back until the returned function lets it load. */
  async function heldPage(marked: boolean) {
    const shell = new AccountShell(control);
    const { page, errors } = await newPage();
    const calls = await installFakeShell(page, shell.handle);
    // As the shell marks its first page when the keyring holds no session (WebKit runs that
    // script once the root element exists; Chromium runs init scripts before it does).
    if (marked) {
      await page.addInitScript(() => {
        const mark = () => void (document.documentElement.dataset.firstScreen = "sign-in");
        if (document.documentElement) return mark();
        new MutationObserver((_, observer) => {
          if (!document.documentElement) return;
          mark();
          observer.disconnect();
        }).observe(document, { childList: true });
      });
    }
    let release!: () => void;
    const released = new Promise<void>((r) => (release = r));
    await page.route(/\/assets\/main-[^/]*\.js$/, async (route) => {
      await released;
      await route.continue();
    });
    await page.goto(`${env.origin}/login`);
    return { page, errors, calls, release };
  }

  it("paints the form before the page's script runs and keeps the address typed into it", async () => {
    const { page, errors, calls, release } = await heldPage(true);
    const early = page.locator("#sign-in-prerender input[name=email]");
    await early.click();
    await page.keyboard.type("ada@exam");
    expect(await page.getByRole("heading", { name: "Sign in to Tev" }).count()).toBe(1);
    expect(calls).toEqual([]);
    release();
    await page.waitForFunction(() => document.getElementById("sign-in-prerender") === null);
    // The page's own form holds the text and the focus: typing goes on where it was.
    await page.keyboard.type("ple.com");
    expect(await page.getByLabel("Email").inputValue()).toBe("ada@example.com");
    expect(await page.locator("form").count()).toBe(1);
    await page.keyboard.press("Enter");
    await page.getByText("We sent a code to ada@example.com").waitFor();
    expect((await control.requests("/auth/login-email"))[0].body).toEqual({ email: "ada@example.com" });
    expect(errors).toEqual([]);
  });

  it("without the shell's mark shows no form until the page's script draws its own", async () => {
    const { page, errors, release } = await heldPage(false);
    await page.waitForLoadState("domcontentloaded");
    expect(await page.locator("form").isVisible()).toBe(false);
    release();
    await page.getByText("New to Tev? Your first code creates your account.").waitFor();
    expect(await page.locator("#sign-in-prerender").count()).toBe(0);
    expect(await page.locator("form").count()).toBe(1);
    expect(errors).toEqual([]);
  });
});

describe("sign-in with a provider", () => {
  it("in desktop mode runs through the shell while the page waits, with a proof key", async () => {
    const shell = new AccountShell(control);
    let release!: () => void;
    const released = new Promise<void>((r) => (release = r));
    shell.beforeBrowserReturn = () => released;
    const { page, errors } = await newPage();
    const calls = await installFakeShell(page, shell.handle);
    await page.goto(`${env.origin}/login`);
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByText("Finish signing in with Google in your browser.").waitFor();
    release();
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    expect(calls.find((c) => c.cmd === "auth_oauth_start")?.args).toEqual({ provider: "google" });
    const start = (await control.requests())[0];
    expect(start.query).toMatchObject({ client: "desktop" });
    expect(start.query.code_challenge).toHaveLength(43);
    expect(errors).toEqual([]);
  });

  it("in desktop mode a cancelled sign-in ends quietly", async () => {
    const { page } = await newPage();
    let cancel!: () => void;
    const cancelled = new Promise<void>((r) => (cancel = r));
    await installFakeShell(page, async (cmd) => {
      if (cmd === "auth_has_session") return false;
      if (cmd === "auth_oauth_cancel") {
        cancel();
        return null;
      }
      if (cmd === "auth_oauth_start") {
        await cancelled;
        throw new (await import("./harness")).ShellRefusal({ code: "cancelled" });
      }
      return null;
    });
    await page.goto(`${env.origin}/login`);
    await page.getByRole("button", { name: "Continue with Apple" }).click();
    await page.getByText("Finish signing in with Apple in your browser.").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Continue with Apple" }).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("in a browser goes to the provider and signs in from the callback's fragment", async () => {
    const { page, errors } = await newPage();
    await page.goto(`${env.origin}/login`);
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    const url = new URL(page.url());
    expect([url.origin, url.pathname, url.hash]).toEqual([env.origin, "/", ""]);
    const callback = (await control.requests("/auth/oauth/callback"))[0];
    expect(callback.body).toMatchObject({ provider: "google", refreshToken: "provider-refresh" });
    expect(await page.evaluate(() => localStorage.getItem("tev_refresh_token"))).toBeTruthy();
    expect(errors).toEqual([]);
  });

  it.each([
    ["an error in the fragment", "#error=access_denied&error_description=You%20said%20no", "You said no"],
    ["no access token", "#refresh_token=r", "Missing access token."],
    ["a refused provider token", "#access_token=forged&refresh_token=r", "The provider's sign-in was not accepted"],
  ])("the callback shows %s", async (_name, fragment, message) => {
    const { page } = await newPage();
    await page.goto(`${env.origin}/oauth/callback?provider=google${fragment}`);
    await page.getByText("We couldn’t sign you in").waitFor();
    await page.getByRole("alert").getByText(message).waitFor();
    expect(new URL(page.url()).hash).toBe("");
  });
});

describe("password reset", () => {
  it("refuses a short password before any call, then signs in with the new one", async () => {
    const link = await control.providerToken("lin@example.com");
    const { page } = await newPage();
    await page.goto(`${env.origin}/reset-password#access_token=${link.accessToken}&refresh_token=${link.refreshToken}&type=recovery`);
    await page.getByText("Choose a new password for your Tev account.").waitFor();
    expect(new URL(page.url()).hash).toBe("");
    await page.getByLabel("New password").fill("1234567");
    await page.getByLabel("Confirm password").fill("1234567");
    await page.getByRole("button", { name: "Save new password" }).click();
    await page.getByText("Password must be at least 8 characters.").waitFor();
    await page.getByLabel("New password").fill("12345678");
    await page.getByLabel("Confirm password").fill("12345679");
    await page.getByRole("button", { name: "Save new password" }).click();
    await page.getByText("Passwords do not match.").waitFor();
    expect(await control.requests("/auth/reset-password")).toEqual([]);
    await page.getByLabel("Confirm password").fill("12345678");
    await page.getByRole("button", { name: "Save new password" }).click();
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    expect((await control.requests("/auth/reset-password"))[0].body).toMatchObject({ password: "12345678" });
  });

  it("shows an invalid link without its tokens", async () => {
    const { page } = await newPage();
    await page.goto(`${env.origin}/reset-password#access_token=only-one`);
    await page.getByText("This reset link isn’t valid").waitFor();
  });
});
