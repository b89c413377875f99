// A signed-in page of the main window in desktop mode, for the screens' tests.
import type { Page } from "playwright-core";
import { AccountShell } from "./account-shell";
import { installFakeShell, type ShellCall, type ShellHandler } from "./harness";
import { control, env, MEETING_ID, newPage } from "./setup";

/** A signed-in desktop page on a path of the app, with one meeting whose notes are done. */
export async function openSignedIn(
  path: string,
  { viewport = { width: 1280, height: 800 }, handler }: { viewport?: { width: number; height: number }; handler?: ShellHandler } = {},
): Promise<{ page: Page; errors: string[]; calls: ShellCall[] }> {
  await control.meeting({ id: MEETING_ID, title: "Weekly sync", created_at: new Date().toISOString(), transcribe_status: "completed" });
  const shell = new AccountShell(control);
  await shell.signIn();
  const { page, errors } = await newPage();
  await page.setViewportSize(viewport);
  const calls = await installFakeShell(page, handler ? async (cmd, args, headers) => (await handler(cmd, args, headers)) ?? shell.handle(cmd, args) : shell.handle);
  await page.goto(`${env.origin}${path}`);
  return { page, errors, calls };
}

