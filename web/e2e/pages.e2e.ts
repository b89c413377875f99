import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { installFakeShell, launchBrowser, startStaticServer, type Browser } from "./harness";

const service = inject("fakeService");
let browser: Browser;
let site: Awaited<ReturnType<typeof startStaticServer>>;

beforeAll(async () => {
  site = await startStaticServer();
  browser = await launchBrowser(service);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe("page start", () => {
  it.each([
    { page: "/", label: "main" },
    { page: "/dock.html", label: "dock" },
  ])("$page shows the shell's version in desktop mode", async ({ page: path, label }) => {
    const page = await browser.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const calls = await installFakeShell(page, (cmd) => (cmd === "app_config" ? { version: "0.2.15", apiBaseUrl: "https://api.tevlumen.ai" } : null), { label });
    await page.goto(site.origin + path);
    await expect.poll(() => page.getByTestId("tev-version").textContent()).toBe("Tev 0.2.15");
    expect(calls.map((c) => c.cmd)).toContain("app_config");
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each([
    { flag: "true" },
    { flag: 1 },
    { flag: {} },
  ])("desktop mode needs the flag to be exactly true (flag $flag)", async ({ flag }) => {
    const page = await browser.context.newPage();
    const calls = await installFakeShell(page, () => ({ version: "0.2.15" }), { flag });
    await page.goto(site.origin + "/");
    await expect.poll(() => page.getByTestId("tev-version").textContent()).toBe("Tev in the browser");
    expect(calls).toEqual([]);
    await page.close();
  });
});
