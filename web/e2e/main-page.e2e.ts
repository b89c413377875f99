// The main page's screens against the fake service: search, lists, to-dos, recaps, states.
import { describe, expect, it } from "vitest";
import { dayKey, fake, pathOf, seed, signedIn } from "./main";
import { control } from "./setup";

describe("search dialog", () => {
  it("debounces, groups, shows match lines and opens the selected meeting by keyboard", async () => {
    await seed(36);
    const { page } = await signedIn("/");
    await page.getByRole("heading", { name: "All conversations" }).waitFor();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog");
    const input = dialog.getByPlaceholder("Search notes and transcripts");
    await input.waitFor();
    // Without a query: groups by creation date.
    await dialog.getByText("Today", { exact: true }).waitFor();
    await dialog.getByText("Last 7 days", { exact: true }).waitFor();
    await input.pressSequentially("dashboards");
    await dialog.getByText("Best matches").waitFor();
    // One read for the whole word: typing within 250 ms does not ask each time.
    const searches = async () => (await control.requests("/meetings")).filter((r) => r.query.q !== undefined);
    // The typed word is asked for once it settles, not once per key.
    await expect.poll(async () => (await searches()).at(-1)?.query.q).toBe("dashboards");
    expect((await searches()).length).toBeLessThan("dashboards".length);
    expect((await searches())[0].query.limit).toBe("50");
    await dialog.getByText(/^In the transcript: .*dashboards/).first().waitFor();
    const options = dialog.getByRole("option");
    expect(await options.first().getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowDown");
    expect(await options.nth(1).getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await expect.poll(() => pathOf(page)).toMatch(/^\/meetings\//);
    expect(await dialog.count()).toBe(0);
  });

  it("names speaker and notes matches, reads no results, and leaves the screen as it was on Escape", async () => {
    await seed(12);
    const { page } = await signedIn("/todos");
    await page.getByRole("heading", { name: "To-dos" }).waitFor();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog");
    await dialog.getByPlaceholder("Search notes and transcripts").fill("Dana Whitfield");
    await dialog.getByText("Speaker: Dana Whitfield").first().waitFor();
    await dialog.getByPlaceholder("Search notes and transcripts").fill("illustrations contrast");
    await dialog.getByText(/^In the notes: /).first().waitFor();
    await dialog.getByPlaceholder("Search notes and transcripts").fill("zebra quantum");
    await dialog.getByText("No notes match that search.").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "To-dos" }).waitFor();
    expect(pathOf(page)).toBe("/todos");
  });

  it("says when the search fails and tries again on request", async () => {
    await seed(6);
    const { page } = await signedIn("/todos");
    // Everything else on the screen has read the meetings before the search fails.
    await page.getByRole("link", { name: /^All meetings/ }).getByText("6").waitFor();
    await control.fault({ path: "/meetings", method: "GET", status: 500, times: 2 });
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Could not search. Check your connection, then try again.").waitFor({ timeout: 15_000 });
    await dialog.getByRole("button", { name: "Try again" }).click();
    await dialog.getByRole("option").first().waitFor();
  });

  it("says when there are no notes at all", async () => {
    const { page } = await signedIn("/");
    await page.getByRole("heading", { name: "No conversations yet" }).waitFor();
    await page.keyboard.press("Control+k");
    await page.getByText("No notes yet. They will appear here once synced.").waitFor();
  });
});

describe("meeting lists", () => {
  it("a start on home asks for what its first screen shows beside the profile, each once", async () => {
    await seed(12);
    // The profile answers late: what the screen shows is asked for meanwhile, not after it.
    await control.fault({ path: "/users/me", method: "GET", delay_ms: 1_500 });
    const { page, shell } = await signedIn("/");
    const list = page.getByRole("list", { name: "Meetings" });
    await list.getByRole("listitem").first().waitFor();
    await list.getByRole("link", { name: /^Daily recap:/ }).first().waitFor();
    // The rail's folders come once the first rows are painted.
    await page.getByRole("link", { name: /^All meetings/ }).waitFor();
    // Each read the start began is the one its screen uses: none is asked for again.
    const [profile] = await control.requests("/users/me", "GET");
    const lists = (await control.requests("/meetings", "GET")).filter((r) => r.query.q === undefined && r.query.limit === "100");
    const reads: Record<string, Array<{ at: number }>> = { "/meetings?limit=100": lists };
    for (const path of ["/users/me", "/users/me/settings", "/folders", "/recaps/today"]) reads[path] = await control.requests(path, "GET");
    for (const [path, sent] of Object.entries(reads)) {
      expect(sent, path).toHaveLength(1);
      expect(sent[0].at - profile.at, path).toBeLessThan(1_000);
    }
    // Asked ahead by the page's first script and taken by the account check.
    expect([shell.counts.auth_has_session, shell.counts.auth_access_token]).toEqual([1, 1]);
  });

  it("groups by day with recap cards and filters by date with a chip", async () => {
    await seed(36);
    const { page } = await signedIn("/");
    const list = page.getByRole("list", { name: "Meetings" });
    await list.getByRole("heading", { name: /^Today/ }).waitFor();
    await list.getByRole("heading", { name: /^Yesterday/ }).waitFor();
    await list.getByRole("link", { name: /^Daily recap:/ }).first().waitFor();
    await list.getByText("Weekly product sync").first().waitFor();
    await list.getByText("Processing").first().waitFor();
    await list.getByText("Failed").first().waitFor();

    await page.getByRole("button", { name: "Sort and filter" }).click();
    await page.getByText("Click a start day, then an end day.").waitFor();
    const dayName = (d: Date) => d.toLocaleDateString("en-US", { weekday: "long", month: "long", day: "numeric", year: "numeric" });
    // The keyboard starts on today's day, not on the month arrows.
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe(dayName(new Date()));
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    const name = dayName(yesterday);
    await page.getByRole("button", { name, exact: true }).click();
    await page.getByText("Now click the end day — or Apply for just this day.").waitFor();
    await page.getByRole("button", { name: "Apply" }).click();
    await page.getByRole("button", { name: "Sort and filter, 1 filter on" }).waitFor();
    const chip = yesterday.toLocaleDateString("en-US", { month: "short", day: "numeric" });
    await page.getByText(chip, { exact: true }).waitFor();
    await list.getByRole("heading", { name: /^Yesterday/ }).waitFor();
    expect(await list.getByRole("heading", { name: /^Today/ }).count()).toBe(0);
    // Recap cards show only without a filter.
    expect(await list.getByRole("link", { name: /^Daily recap:/ }).count()).toBe(0);
    const read = (await control.requests("/meetings")).filter((r) => r.query.start_date).at(-1)!;
    const start = new Date(read.query.start_date);
    const end = new Date(read.query.end_date);
    expect([start.getHours(), start.getMinutes(), start.getDate()]).toEqual([0, 0, yesterday.getDate()]);
    expect([end.getHours(), end.getMinutes(), end.getSeconds(), end.getMilliseconds(), end.getDate()]).toEqual([23, 59, 59, 999, yesterday.getDate()]);

    await page.getByRole("button", { name: "Remove the date filter" }).click();
    await list.getByRole("heading", { name: /^Today/ }).waitFor();
  });

  it("shows the no-match state for an empty date range and clears it", async () => {
    await seed(6);
    const { page } = await signedIn("/folders/meetings");
    await page.getByRole("list", { name: "Meetings" }).waitFor();
    await page.getByRole("button", { name: "Sort and filter" }).click();
    await page.getByRole("button", { name: "Previous month" }).click();
    await page.getByRole("button", { name: "Previous month" }).click();
    await page.getByRole("grid").getByRole("button").nth(10).click();
    await page.getByRole("button", { name: "Apply" }).click();
    await page.getByRole("heading", { name: "No meetings match" }).waitFor();
    await page.getByText("Try other dates.").waitFor();
    await page.getByRole("button", { name: "Clear filters" }).click();
    await page.getByRole("list", { name: "Meetings" }).waitFor();
  });

  it("renders a thousand meetings without putting them all in the page, and scrolls them building plain rows", async () => {
    await seed(1000);
    const { page, errors } = await signedIn("/");
    const list = page.getByRole("list", { name: "Meetings" });
    await list.getByRole("listitem").first().waitFor();
    const shownAt = await page.evaluate(() => Math.round(performance.now()));
    // The list asks for 100 at a time and renders only the rows near the screen.
    expect(await list.getByRole("listitem").count()).toBeLessThan(60);
    await page.getByRole("link", { name: /^Daily recap:/ }).first().waitFor();

    // Main-thread tasks over 50 ms while the list is scrolled to its end a little each frame.
    await page.evaluate(() => {
      const w = window as unknown as { longTasks: number[] };
      w.longTasks = [];
      new PerformanceObserver((l) => l.getEntries().forEach((e) => w.longTasks.push(Math.round(e.duration)))).observe({ type: "longtask" });
    });
    await page.locator("#main-scroll").evaluate(async (el) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < 1000 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; i++) {
        el.scrollBy(0, 60);
        await frame();
      }
      await frame();
    });
    await list.getByRole("listitem").last().waitFor();
    const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
    console.log(`1,000 meetings: first rows after ${shownAt} ms; long tasks while scrolling: [${longTasks.join(", ")}] ms`);
    // Rows build their menus and pickers only when used: a scroll renders plain rows. The long
    // tasks are printed, not bounded: a time depends on the machine's load.
    expect(await list.getByRole("listitem").count()).toBeLessThan(60);
    expect(await page.locator("[role=menu], [role=dialog], [role=listbox]").count()).toBe(0);

    // The rows that scrolled into view work: the last one's folder picker and menu open.
    const last = list.getByRole("listitem").last();
    await last.getByRole("button", { name: /^(Folder: |Select folder)/ }).click();
    await page.getByRole("dialog", { name: "Choose a folder" }).waitFor();
    await page.keyboard.press("Escape");
    await last.getByRole("button", { name: /^More for / }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "Delete conversation" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("menuitem", { name: "Delete conversation" }).waitFor({ state: "hidden" });
    expect(errors).toEqual([]);
  });
});

describe("states", () => {
  it.each([
    { path: "/", path2: "/meetings", failure: "Could not load your conversations. Check your connection, then try again.", ready: "All conversations" },
    { path: "/folders/meetings", path2: "/meetings", failure: "Could not load your meetings. Check your connection, then try again.", ready: "All meetings" },
    { path: "/todos", path2: "/action-items", failure: "Could not load your to-dos", ready: "To-dos" },
    { path: "/folders/f-acme", path2: "/folders", failure: "Could not load this folder", ready: "Acme Corp" },
    { path: `/recaps/${dayKey(-1)}`, path2: "/recaps", failure: "Couldn’t load this recap", ready: null },
  ])("$path shows a failure with Try again, then the screen", async ({ path, path2, failure, ready }) => {
    await seed(12);
    // The read and the data cache's single retry fail (for the meeting list also the sidebar's
    // count); recaps are never retried, so their one read fails.
    const times = path2 === "/meetings" ? 4 : path2 === "/recaps" ? 1 : 2;
    await control.fault({ path: path2, method: "GET", status: 500, times, body: { error: { message: "Service unavailable" } } });
    const { page } = await signedIn(path);
    await page.getByRole("alert").getByText(failure).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Try again" }).click();
    if (ready) await page.getByRole("heading", { name: ready, exact: true }).waitFor();
    else await page.getByRole("heading", { name: /Daily recap ·/ }).or(page.getByText(/^Daily recap ·/)).first().waitFor();
    expect(await page.getByRole("alert").filter({ hasText: failure }).count()).toBe(0);
  });

  it("shows skeleton rows while the list loads, and the empty states", async () => {
    await control.fault({ path: "/meetings", method: "GET", delay_ms: 1500 });
    const { page } = await signedIn("/");
    await page.getByRole("status", { name: "Loading your conversations" }).waitFor();
    await page.getByRole("heading", { name: "No conversations yet" }).waitFor();
    await page.getByText("Record with the Tev app and your conversations show up here.").waitFor();
    await page.goto(page.url().replace(/\/$/, "/todos"));
    await page.getByRole("heading", { name: "Nothing to do" }).waitFor();
  });
});

describe("to-dos", () => {
  it("marks done at once, undoes, and rolls back a refusal", async () => {
    await seed(12);
    const { page } = await signedIn("/todos");
    const row = page.getByRole("listitem").filter({ hasText: "Email Dana the revised renewal proposal" });
    await row.waitFor();
    await row.getByRole("button", { name: "Mark done" }).click();
    await row.getByRole("button", { name: "Mark not done" }).waitFor();
    await page.getByText("Marked done").waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await row.getByRole("button", { name: "Mark done" }).waitFor();
    const patches = await control.requests("/action-items/todo-1", "PATCH");
    expect(patches.map((p) => p.body.status)).toEqual(["done", "open"]);

    await control.fault({ path: "/action-items/todo-2", method: "PATCH", status: 500 });
    const other = page.getByRole("listitem").filter({ hasText: "Schedule the onboarding design review" });
    await other.getByRole("button", { name: "Mark done" }).click();
    await page.getByText("Could not update that to-do.").waitFor();
    await other.getByRole("button", { name: "Mark done" }).waitFor();
  });

  it("filters by kind and words, groups by when added, and lists Tev's own tasks", async () => {
    await seed(12);
    const { page } = await signedIn("/todos?category=email");
    const kinds = page.getByRole("group", { name: "Kinds of to-do" });
    await kinds.getByRole("button", { name: "Email", pressed: true }).waitFor();
    expect(await kinds.getByRole("button").allTextContents()).toEqual(["All", "Email", "Calendar", "Messages", "Tracker", "Docs", "Research", "Plans", "Other"]);
    await page.getByText("Email Dana the revised renewal proposal").waitFor();
    expect(await page.getByText("Schedule the onboarding design review").count()).toBe(0);
    await kinds.getByRole("button", { name: "All" }).click();
    // Two words: one in the description, one in the assignee.
    await page.getByPlaceholder("Search to-dos").fill("ticket chris");
    await page.getByText("Create a ticket for the sync outage rollback").waitFor();
    expect(await page.getByText("Email Dana the revised renewal proposal").count()).toBe(0);
    await page.getByPlaceholder("Search to-dos").fill("ticket nobody");
    await page.getByText("Try other words.").waitFor();
    await page.getByRole("button", { name: "Show all to-dos" }).click();
    await page.getByText("Email Dana the revised renewal proposal").waitFor();
    await page.getByRole("radio", { name: "Added" }).click();
    await expect.poll(() => new URL(page.url()).searchParams.get("group")).toBe("added");
    await page.getByRole("heading", { name: /^(Today|Yesterday)/ }).first().waitFor();
    const working = page.getByRole("region", { name: "Tev is working on" });
    await working.getByText("Collect webhook latency numbers").waitFor();
    // The task that belongs to a to-do is not listed here.
    expect(await working.getByText("Drafting the renewal email to Dana").count()).toBe(0);
    // A to-do without actions asks Tev with its own words.
    // Ask takes the question out of its address once read: catch the address as it arrives.
    let q: string | null = null;
    const asked = page.waitForURL((url) => url.pathname === "/ask" && (q ??= url.searchParams.get("q")) !== null);
    await page.getByRole("listitem").filter({ hasText: "Buy a birthday card for Lucy" }).getByRole("button", { name: "Ask Tev" }).click();
    await asked;
    expect(q).toContain('Help me get this to-do done: "Buy a birthday card for Lucy". Tell me the next step.');
  });
});

describe("daily recap", () => {
  it("steps to the days that have a recap and copies the recap as text", async () => {
    await seed(36);
    const { page } = await signedIn(`/recaps/${dayKey(-1)}`);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByText(/^Daily recap · Yesterday/).waitFor();
    await page.getByRole("region", { name: "Decisions" }).waitFor();
    await page.getByRole("button", { name: "Copy" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    await page.getByText("Recap copied").waitFor();
    const text = await page.evaluate(() => navigator.clipboard.readText());
    expect(text.split("\n\n")[0]).toMatch(/^Daily recap · Yesterday, /);
    expect(text).toContain("Decisions\n- ");
    expect(text).toContain("To-dos\n- [x] Send the summary to the team");
    expect(text).toContain("- [ ] Book the next review");
    await page.getByRole("button", { name: "Copy" }).waitFor({ timeout: 5000 });

    await page.getByRole("link", { name: /^Next day, / }).click();
    await expect.poll(() => pathOf(page)).toBe(`/recaps/${dayKey(0)}`);
    await page.getByRole("button", { name: "No later recap" }).waitFor();
    await page.getByRole("link", { name: /^Previous day, / }).click();
    await expect.poll(() => pathOf(page)).toBe(`/recaps/${dayKey(-1)}`);
  });

  it("reads a day without a recap, a day that is no day, and recaps switched off on home", async () => {
    await seed(6);
    const { page } = await signedIn("/recaps/2020-01-01");
    await page.getByRole("heading", { name: "No recap for this day" }).waitFor();
    await page.goto(page.url().replace("/recaps/2020-01-01", "/recaps/2026-02-30"));
    await page.getByRole("heading", { name: "That isn’t a day" }).waitFor();
    await fake("recaps", { today: { date: dayKey(0), recap: null, enabled: false } });
    const before = (await control.requests("/recaps")).length;
    await page.goto(page.url().replace("/recaps/2026-02-30", "/"));
    await page.getByRole("list", { name: "Meetings" }).getByText("Weekly product sync").waitFor();
    await expect.poll(() => control.requests("/recaps/today").then((r) => r.length)).toBeGreaterThan(0);
    expect(await control.requests("/recaps")).toHaveLength(before);
    expect(await page.getByRole("link", { name: /^Daily recap:/ }).count()).toBe(0);
  });
});

describe("shared meeting", () => {
  it("shows shared notes with the transcript and copies them", async () => {
    await fake("shared", {
      token: "tok-1",
      meeting: { title: "Design review", created_at: "2026-12-14T10:00:00Z", summary_markdown: "## Overview\nShip it.", transcript_text: "Maya: Hello" },
    });
    const { page } = await signedIn("/shared/tok-1");
    await page.getByRole("heading", { name: "Design review" }).waitFor();
    await page.getByText("Ship it.").waitFor();
    await page.getByText("Maya: Hello").waitFor();
    await page.getByText("Shared with you from Tev.").waitFor();
    await page.getByRole("link", { name: "Open Tev" }).click();
    await expect.poll(() => pathOf(page)).toBe("/");
    expect((await control.requests("/shared/tok-1"))[0].headers.authorization).toBeUndefined();
  });
});
