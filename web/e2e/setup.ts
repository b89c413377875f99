// One browser and one static server per test file; a clean fake service before each test.
import { afterAll, beforeAll, beforeEach, inject } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { Control } from "./fake-service";
import { launchBrowser, startStaticServer, type Browser } from "./harness";

export const service = inject("fakeService");
export const control = new Control(service);

export const env = {} as { browser: Browser; origin: string };
let site: Awaited<ReturnType<typeof startStaticServer>> | undefined;
let context: BrowserContext | null = null;

beforeAll(async () => {
  site = await startStaticServer();
  env.origin = site.origin;
  env.browser = await launchBrowser(service);
});

beforeEach(async () => {
  // The last test's pages go first: a poll or refresh of theirs must not reach the clean service.
  await context?.close().catch(() => {});
  await control.reset();
  context = await env.browser.newContext();
});

afterAll(async () => {
  await context?.close().catch(() => {});
  await env.browser?.close();
  await site?.close();
});

/** A new page whose script errors fail the test that reads `errors`. */
export async function newPage(): Promise<{ page: Page; errors: string[] }> {
  const page = await context!.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  return { page, errors };
}

export const MEETING_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const OTHER_MEETING_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
