import { describe, expect, it } from "vitest";
import { installFakeShell } from "./harness";
import { env, newPage } from "./setup";

describe("page start", () => {
  it.each([
    { page: "/", label: "main" },
    { page: "/dock.html", label: "dock" },
  ])("$page shows the shell's version in desktop mode", async ({ page: path, label }) => {
    const { page, errors } = await newPage();
    const calls = await installFakeShell(page, (cmd) => (cmd === "app_config" ? { version: "0.2.15", apiBaseUrl: "https://api.tevlumen.ai" } : null), { label });
    await page.goto(env.origin + path);
    await expect.poll(() => page.getByTestId("tev-version").textContent()).toBe("Tev 0.2.15");
    expect(calls.map((c) => c.cmd)).toContain("app_config");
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
