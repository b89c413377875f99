import { describe, expect, it } from "vitest";
import { installFakeShell } from "./harness";
import { env, newPage } from "./setup";

/** Width and height from a PNG's header. */
function pngSize(bytes: Buffer): [number, number] {
  expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("embedded assets", () => {
  it.each([
    { path: "/app-icon.png", type: "image/png", size: [1024, 1024] },
    { path: "/images/brand/tev-lockup.png", type: "image/png", size: [2400, 859] },
    { path: "/favicon.svg", type: "image/svg+xml" },
    { path: "/icons.svg", type: "image/svg+xml" },
    { path: "/third-party-licenses.txt", type: "text/plain" },
  ])("$path answers 200 as $type", async ({ path, type, size }) => {
    const answer = await fetch(env.origin + path);
    expect(answer.status).toBe(200);
    expect(answer.headers.get("content-type")).toContain(type);
    const bytes = Buffer.from(await answer.arrayBuffer());
    if (size) expect(pngSize(bytes)).toEqual(size);
  });

  it("the icon sprite holds every symbol the pages refer to", async () => {
    const text = await (await fetch(env.origin + "/icons.svg")).text();
    for (const id of ["bluesky-icon", "discord-icon", "documentation-icon", "github-icon", "social-icon", "x-icon"]) {
      expect(text).toContain(`<symbol id="${id}"`);
    }
  });

  it("the licence notices name the pages' libraries and the shell's", async () => {
    const text = await (await fetch(env.origin + "/third-party-licenses.txt")).text();
    expect(text).toMatch(/^react 19\.\d+\.\d+\nLicense: MIT\n/m);
    expect(text).toMatch(/^socket\.io-client 4\.\d+\.\d+\nLicense: MIT\n/m);
    expect(text).toContain("Copyright (c) Meta Platforms, Inc. and affiliates.");
    expect(text).toMatch(/^libwebkit2gtk-4\.1-0, libjavascriptcoregtk-4\.1-0$/m);
    expect(text).toMatch(/^libcurl4$/m);
    // Only what ships: no test or build-only development package.
    expect(text).not.toMatch(/^vitest /m);
    expect(text).not.toMatch(/^playwright-core /m);
  });

  it("the main page names its PNG and touch icons", async () => {
    const { page, errors } = await newPage();
    await page.goto(env.origin + "/login");
    const icons = await page.$$eval("link[rel~=icon], link[rel=apple-touch-icon]", (links) =>
      links.map((l) => [l.getAttribute("rel"), l.getAttribute("type"), l.getAttribute("sizes"), l.getAttribute("href")]),
    );
    expect(icons).toEqual([
      ["icon", "image/svg+xml", null, "/favicon.svg"],
      ["icon", "image/png", "512x512", "/app-icon.png"],
      ["apple-touch-icon", null, "180x180", "/app-icon.png"],
    ]);
    expect(errors).toEqual([]);
  });

  it("the update card shows the application icon", async () => {
    const { page, errors } = await newPage();
    await installFakeShell(page, (cmd) =>
      cmd === "app_update_status" ? { phase: "available", version: "0.3.0", currentVersion: "0.2.15", attention: 0, notes: null } : null,
    );
    await page.goto(env.origin + "/login");
    const icon = page.getByRole("region", { name: "Tev update" }).locator("img");
    await icon.waitFor();
    expect(await icon.getAttribute("src")).toMatch(/^\/assets\/tev-app-icon-[\w-]{8}\.png$/);
    await expect.poll(() => icon.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(256);
    expect(errors).toEqual([]);
  });
});

describe("fonts", () => {
  it("load from the pages' own assets without holding the first paint", async () => {
    const { page, errors } = await newPage();
    const fontRequests: string[] = [];
    page.on("request", (r) => {
      if (r.resourceType() === "font") fontRequests.push(r.url());
    });
    await page.goto(env.origin + "/login");
    await page.getByRole("heading").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    const faces = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.style} ${f.weight}`),
    );
    // The interface font and the sign-in headline's; Latin only, for a page in English.
    expect(faces).toContain("Inter Variable normal 100 900");
    expect(faces).toContain("Instrument Serif normal 400");
    expect(fontRequests.length).toBeGreaterThan(0);
    for (const url of fontRequests) {
      expect(url.startsWith(env.origin + "/assets/")).toBe(true);
      expect(url).toMatch(/-latin-/);
    }
    // Every face swaps in, none is preloaded, and only the faces the pages use are declared.
    const declared = await page.evaluate(() => {
      const out: Array<{ family: string; style: string; weight: string; display: string }> = [];
      for (const sheet of [...document.styleSheets]) {
        for (const rule of [...sheet.cssRules]) {
          if (rule instanceof CSSFontFaceRule) {
            const s = rule.style;
            out.push({
              family: s.getPropertyValue("font-family").replace(/["']/g, ""),
              style: s.getPropertyValue("font-style"),
              weight: s.getPropertyValue("font-weight"),
              display: s.getPropertyValue("font-display"),
            });
          }
        }
      }
      return out;
    });
    expect(declared.length).toBe(14 + 3 + 2);
    expect(new Set(declared.map((d) => d.display))).toEqual(new Set(["swap"]));
    expect(new Set(declared.map((d) => `${d.family} ${d.style} ${d.weight}`))).toEqual(
      new Set(["Inter Variable normal 100 900", "Inter Variable italic 100 900", "Newsreader Variable normal 200 800", "Instrument Serif normal 400"]),
    );
    expect(await page.locator('link[rel=preload][as=font]').count()).toBe(0);
    expect(errors).toEqual([]);
  });
});
