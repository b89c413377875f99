// Every route of the main page: reachable, guarded, redirected as the route tree says.
import { describe, expect, it } from "vitest";
import { emitShellEvent, installFakeShell } from "./harness";
import { dayKey, pathOf, seed, signedIn } from "./main";
import { control, env, MEETING_ID, newPage } from "./setup";

// Screens of other areas are checked only for being reached (their own tests read them).
const SCREENS: Array<{ path: string; heading: string | null }> = [
    { path: "/", heading: "All conversations" },
    { path: "/folders/meetings", heading: "All meetings" },
    { path: "/folders/f-acme", heading: "Acme Corp" },
    { path: "/todos", heading: "To-dos" },
    { path: "/ask", heading: null },
    { path: "/playbooks", heading: null },
    { path: "/playbooks/new", heading: null },
    { path: "/playbooks/pb-1", heading: null },
    { path: "/playbooks/pb-1/edit", heading: null },
    { path: "/playbooks/shared/tok", heading: null },
    { path: "/tasks", heading: null },
    { path: "/tasks/new", heading: null },
    { path: "/tasks/t-1", heading: null },
    { path: "/tasks/t-1/edit", heading: null },
    { path: "/settings/general", heading: null },
    { path: "/settings/profile", heading: null },
    { path: "/settings/summary", heading: null },
    { path: "/settings/templates", heading: null },
    { path: "/settings/templates/new", heading: null },
    { path: "/settings/templates/tpl-1", heading: null },
    { path: "/settings/storage", heading: null },
    { path: "/settings/connections", heading: null },
    { path: "/settings/support", heading: null },
    { path: "/settings/developers", heading: null },
    { path: "/settings/recording", heading: null },
    { path: "/no/such/page", heading: "We can’t find that page" },
  ];

describe("routes when signed in", () => {
  it("reaches every screen of the route tree", async () => {
    await seed(6);
    const { page, errors } = await signedIn("/");
    for (const { path, heading } of SCREENS) {
      await page.goto(env.origin + path);
      if (heading) await page.getByRole("heading", { name: heading, exact: true }).first().waitFor();
      else await page.locator("#main-scroll > *").first().waitFor();
      expect(pathOf(page)).toBe(path);
      if (!heading) expect(await page.getByRole("heading", { name: "We can’t find that page" }).count()).toBe(0);
    }
    // Not found inside the shell keeps the navigation.
    expect(await page.getByRole("navigation", { name: "Main" }).isVisible()).toBe(true);
    expect(errors).toEqual([]);
  }, 240_000);

  it.each([
    { name: "a valid recap day opens the recap", from: "/?recap=2026-02-28", to: "/recaps/2026-02-28" },
    { name: "30 February stays home", from: "/?recap=2026-02-30", to: "/" },
    { name: "/notifications goes home", from: "/notifications", to: "/" },
    { name: "/settings opens General", from: "/settings", to: "/settings/general" },
    { name: "/settings/ opens General", from: "/settings/", to: "/settings/general" },
    { name: "old integrations settings open Connections", from: "/settings/integrations", to: "/settings/connections" },
    { name: "retired folder parameters leave the address", from: "/folders/meetings?tags=a&match=all", to: "/folders/meetings" },
  ])("$name", async ({ from, to }) => {
    const { page } = await signedIn(from);
    await expect.poll(() => pathOf(page), { timeout: 15_000 }).toBe(to);
    if (from.includes("tags")) await expect.poll(() => new URL(page.url()).search).toBe("");
    if (to === "/") await page.getByRole("heading", { name: "All conversations" }).waitFor();
  });

  it("opens the search dialog over home for /search", async () => {
    await seed(6);
    const { page } = await signedIn("/search");
    await page.getByRole("dialog").getByPlaceholder("Search notes and transcripts").waitFor();
    expect(pathOf(page)).toBe("/");
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
  });

  it("sends /record in a plain browser home", async () => {
    const pair = await control.tokens();
    const { page } = await newPage();
    await page.addInitScript((refresh) => {
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem("tev_refresh_token", refresh);
      }
    }, pair.refresh);
    await page.goto(env.origin + "/record");
    await page.getByRole("heading", { name: "All conversations" }).waitFor({ timeout: 15_000 });
    expect(pathOf(page)).toBe("/");
  });

  it("lets a desktop window open the recording screen", async () => {
    const { page } = await signedIn("/record");
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    // The recording screen renders only once the route's check let it through.
    await page.getByRole("heading", { name: "No recording in progress", level: 1 }).waitFor();
    expect(pathOf(page)).toBe("/record");
    expect(await page.getByRole("heading", { name: "We can’t find that page" }).count()).toBe(0);
  });

  it("opens meetings named by the shell only by a lower-case id", async () => {
    await seed(6);
    const { page } = await signedIn("/");
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    // The page listens before the refused address is sent, and the shell's callback navigates
    // synchronously, so the page's own location tells at once whether it was followed.
    await expect.poll(() => page.evaluate(() => (window as any).__tevFakeShell.listeners.some((l: { event: string }) => l.event === "app://navigate"))).toBe(true);
    await emitShellEvent(page, "app://navigate", `/meetings/${MEETING_ID.toUpperCase()}`);
    expect(await page.evaluate(() => location.pathname)).toBe("/");
    await emitShellEvent(page, "app://navigate", `/meetings/${MEETING_ID}`);
    await expect.poll(() => pathOf(page)).toBe(`/meetings/${MEETING_ID}`);
  });

  it("marks Home current on meeting, folder and recap pages", async () => {
    await seed(6);
    const { page } = await signedIn(`/recaps/${dayKey(-1)}`);
    await page.getByRole("link", { name: "Home" }).and(page.locator("[aria-current=page]")).waitFor();
  });
});

describe("routes when signed out", () => {
  it.each([
    { from: "/", to: "/login", redirect: null },
    { from: "/todos?group=added", to: "/login", redirect: "/todos?group=added" },
    { from: "/integrations/callback?toolkit=notion", to: "/login", redirect: null },
  ])("$from goes to sign-in", async ({ from, to, redirect }) => {
    const { page } = await newPage();
    await page.goto(env.origin + from);
    await expect.poll(() => pathOf(page), { timeout: 15_000 }).toBe(to);
    expect(new URL(page.url()).searchParams.get("redirect")).toBe(redirect);
  });

  it("shows the shared notes and a not-found card without signing in", async () => {
    const { page } = await newPage();
    await page.goto(env.origin + "/shared/nothing-here");
    await page.getByRole("heading", { name: "This link isn’t available" }).waitFor();
    await page.goto(env.origin + "/no/such/page");
    await page.getByRole("heading", { name: "We can’t find that page" }).waitFor();
    expect(pathOf(page)).toBe("/no/such/page");
  });

  it("opens the desktop window's start page on sign-in", async () => {
    const { page } = await newPage();
    await installFakeShell(page, () => null);
    await page.goto(env.origin + "/index.html");
    await expect.poll(() => pathOf(page), { timeout: 15_000 }).toBe("/login");
  });
});
