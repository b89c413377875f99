import { describe, expect, it } from "vitest";
import { installFakeShell } from "./harness";
import { env, newPage } from "./setup";

describe("page start", () => {
  it("/ shows the shell's version from the updater status in desktop mode, never asking app_config", async () => {
    const { page, errors } = await newPage();
    const calls = await installFakeShell(page, (cmd) =>
      cmd === "app_update_status" ? { phase: "idle", currentVersion: "0.2.15", attention: 0 } : null,
    );
    await page.goto(env.origin + "/");
    await expect.poll(() => page.getByTestId("tev-version").textContent()).toBe("Tev 0.2.15");
    expect(calls.map((c) => c.cmd)).not.toContain("app_config");
    expect(errors).toEqual([]);
  });

  it("/dock.html paints nothing on its transparent window while nothing records", async () => {
    const { page, errors } = await newPage();
    const calls = await installFakeShell(page, (cmd) => (cmd === "recorder_status" ? { state: "idle", sessionId: null, elapsedSeconds: 0, title: null, startedBy: null } : null), { label: "dock" });
    await page.goto(env.origin + "/dock.html");
    await expect.poll(() => calls.map((c) => c.cmd)).toContain("recorder_status");
    await page.locator('[data-dock-view="none"]').waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    expect(await page.locator("#dock-root").innerText()).toBe("");
    expect(errors).toEqual([]);
  });

  it.each([
    { flag: "true" },
    { flag: 1 },
    { flag: {} },
  ])("desktop mode needs the flag to be exactly true (flag $flag)", async ({ flag }) => {
    const { page } = await newPage();
    const calls = await installFakeShell(page, () => ({ version: "0.2.15" }), { flag });
    await page.goto(env.origin + "/");
    await expect.poll(() => page.getByTestId("tev-version").textContent()).toBe("Tev in the browser");
    expect(calls).toEqual([]);
  });
});
