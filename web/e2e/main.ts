// Helpers of the main page's browser tests: a signed-in page over the fake service's sample data.
import type { Page } from "playwright-core";
import { AccountShell } from "./account-shell";
import { installFakeShell } from "./harness";
import { control, env, newPage } from "./setup";

export async function seed(meetings = 36) {
  return control.call("POST", "/__fake-main/seed", { meetings });
}

export function fake(path: string, body: unknown) {
  return control.call("POST", `/__fake-main/${path}`, body);
}

/** A page signed in through a fake shell, opened at `path`. */
export async function signedIn(path: string, { width = 1280, height = 800 } = {}): Promise<{ page: Page; errors: string[]; shell: AccountShell }> {
  const shell = new AccountShell(control);
  await shell.signIn();
  const { page, errors } = await newPage();
  await page.setViewportSize({ width, height });
  await installFakeShell(page, shell.handle);
  await page.goto(env.origin + path);
  return { page, errors, shell };
}

export function pathOf(page: Page): string {
  return new URL(page.url()).pathname;
}

/** A day "n" days from today as the service's calendar date. */
export function dayKey(n: number): string {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}
