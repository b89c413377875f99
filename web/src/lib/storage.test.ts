// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  closeNoteTab,
  createStore,
  KEYS,
  openNoteTab,
  readArtifactTheme,
  readPersonArtifactTheme,
  readChatLocal,
  readGettingStarted,
  readItem,
  readNoteTabs,
  readSettings,
  readShellLayout,
  resizedSidebarWidth,
  withSetting,
  writeItem,
  writeNoteTabs,
  type NoteTab,
} from "./storage";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe("interface settings", () => {
  it.each([
    ["nothing stored", null, { theme: "light", themePicked: false, appLanguage: "auto" }],
    ["not JSON", "{theme:", { theme: "light" }],
    ["a list", "[1]", { theme: "light" }],
    ["an unknown theme", '{"theme":"blue","appLanguage":"en"}', { theme: "light", appLanguage: "auto" }],
    ["system never chosen", '{"theme":"system"}', { theme: "light", themePicked: false }],
    ["system chosen", '{"theme":"system","themePicked":true}', { theme: "system", themePicked: true }],
    ["dark, other fields default", '{"theme":"dark"}', { theme: "dark", summaryLanguage: "auto", calendarSync: {} }],
    ["a bad calendar entry", '{"theme":"dark","calendarSync":{"google_calendar":{"sync":"yes"}}}', { theme: "light" }],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(KEYS.settings, stored);
    expect(readSettings()).toMatchObject(expected);
  });

  it("records that a theme was picked when one is set", () => {
    const next = withSetting(readSettings(), "theme", "system");
    expect(next).toMatchObject({ theme: "system", themePicked: true });
    expect(withSetting(next, "appLanguage", "en").themePicked).toBe(true);
  });
});

describe("window layout", () => {
  it.each([
    [500, 420],
    [100, 220],
    [300, 272],
    [301.4, 301],
    ["wide", 272],
  ])("a stored sidebar width of %j reads as %i", (width, expected) => {
    localStorage.setItem(KEYS.shell, JSON.stringify({ sidebarWidth: width, menuVersion: 2 }));
    expect(readShellLayout().sidebarWidth).toBe(expected);
  });

  it.each([
    [284, 272],
    [260, 272],
    [285, 285],
    [259, 259],
    [1000, 420],
  ])("resizing to %i keeps %i", (width, kept) => {
    expect(resizedSidebarWidth(width)).toBe(kept);
  });

  it("honours the collapsed flag only for the current menu version", () => {
    localStorage.setItem(KEYS.shell, JSON.stringify({ sidebarCollapsed: true, menuVersion: 1 }));
    expect(readShellLayout().sidebarCollapsed).toBe(false);
    localStorage.setItem(KEYS.shell, JSON.stringify({ sidebarCollapsed: true, menuVersion: 2, rails: { note: false, home: "no" } }));
    expect(readShellLayout()).toMatchObject({ sidebarCollapsed: true, rails: { note: false } });
  });
});

describe("note tabs", () => {
  it("reads only valid ids, the most recent of duplicates, at most the 8 most recent", () => {
    const tabs = [
      { id: "not-a-uuid", title: "x", lastActiveAt: 99 },
      { id: id(1), title: "old", lastActiveAt: 1 },
      { id: id(1), title: "new", lastActiveAt: 50 },
      ...Array.from({ length: 8 }, (_, i) => ({ id: id(i + 2), title: `t${i}`, lastActiveAt: 10 + i })),
    ];
    localStorage.setItem(`${KEYS.noteTabsPrefix}p`, JSON.stringify({ tabs }));
    const read = readNoteTabs("p");
    expect(read).toHaveLength(8);
    expect(read.find((t) => t.id === id(1))?.title).toBe("new");
    expect(read.some((t) => t.id === id(2))).toBe(false); // the least recent was dropped
  });

  it("evicts the least recently active tab, never the one being opened", () => {
    let tabs: NoteTab[] = [];
    for (let i = 1; i <= 8; i++) tabs = openNoteTab(tabs, id(i), `Meeting ${i}`, 100 + i);
    tabs = openNoteTab(tabs, id(1), "Meeting 1", 200); // id(2) is now the oldest
    tabs = openNoteTab(tabs, id(9), "  Ninth \n  meeting ", 5);
    expect(tabs.map((t) => t.id)).not.toContain(id(2));
    expect(tabs.find((t) => t.id === id(9))?.title).toBe("Ninth meeting");
    expect(tabs).toHaveLength(8);
  });

  it.each([
    ["the current middle tab goes to the next", 2, 2, `/meetings/${id(3)}`],
    ["the current last tab goes to the one before", 3, 3, `/meetings/${id(2)}`],
    ["another tab stays", 1, 3, null],
  ])("closing: %s", (_name, closing, current, goTo) => {
    const tabs = [1, 2, 3].map((n) => ({ id: id(n), title: null, lastActiveAt: n }));
    expect(closeNoteTab(tabs, id(closing), id(current)).goTo).toBe(goTo);
  });

  it("goes home after closing the only, current tab, and removes the key", () => {
    const result = closeNoteTab([{ id: id(1), title: null, lastActiveAt: 1 }], id(1), id(1));
    expect(result).toEqual({ tabs: [], goTo: "/" });
    localStorage.setItem(`${KEYS.noteTabsPrefix}p`, "{}");
    writeNoteTabs("p", result.tabs);
    expect(localStorage.getItem(`${KEYS.noteTabsPrefix}p`)).toBeNull();
  });

  it("keeps at most 200 characters of a title and none for a blank one", () => {
    const [tab] = openNoteTab([], id(1), "x".repeat(250), 1);
    expect(tab.title).toHaveLength(200);
    expect(openNoteTab([], id(1), "   ", 1)[0].title).toBeNull();
  });
});

describe("smaller records", () => {
  it("keeps only known getting-started steps", () => {
    localStorage.setItem(`${KEYS.gettingStartedPrefix}p`, JSON.stringify({ shown: true, visited: ["ask-tev", "bogus", 3] }));
    expect(readGettingStarted("p")).toMatchObject({ shown: true, finished: false, visited: ["ask-tev"] });
  });

  it.each([
    ['{"theme":"ink"}', "ink"],
    ["sand", "sand"],
    ['"clay"', "clay"],
    ['{"theme":"neon"}', null],
  ])("reads the file theme %s", (stored, theme) => {
    localStorage.setItem(`${KEYS.artifactThemePrefix}p`, stored);
    expect(readArtifactTheme("p")).toBe(theme);
  });

  it.each([
    ["the profile's id", { id: "p-1" }, null, "p-1"],
    ["the nested profile's id", { profile: { id: "p-2" } }, null, "p-2"],
    ["the token's subject for a profile without an id", { email: "a@b.c" }, `e30.${Buffer.from(JSON.stringify({ sub: "p-3" })).toString("base64url")}.sig`, "p-3"],
  ])("reads the file theme under the person id: %s", (_name, profile, token, person) => {
    localStorage.setItem(`${KEYS.artifactThemePrefix}${person}`, '{"theme":"slate"}');
    localStorage.setItem(`${KEYS.artifactThemePrefix}undefined`, '{"theme":"clay"}');
    expect(readPersonArtifactTheme(profile, token)).toBe("slate");
  });

  it("reads chat names and feedback, dropping bad entries", () => {
    localStorage.setItem(KEYS.chatLocal, JSON.stringify({ titles: { a: "Plan", b: 4 }, feedback: { m: "up", n: "meh" } }));
    expect(readChatLocal()).toEqual({ titles: { a: "Plan" }, feedback: { m: "up" } });
    localStorage.setItem(KEYS.chatLocal, '"text"');
    expect(readChatLocal()).toEqual({ titles: {}, feedback: {} });
  });
});

describe("storage failures", () => {
  it("reads a failing storage as absent and ignores failing writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(readItem("local", KEYS.settings)).toBeNull();
    expect(() => writeItem("local", KEYS.settings, "{}")).not.toThrow();
    expect(readSettings().theme).toBe("light");
  });

  it("keeps the value in memory when the write fails, and tells subscribers", () => {
    const seen: number[] = [];
    const safe = createStore(() => 1, (v: number) => writeItem("local", "k", String(v)));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    safe.subscribe(() => seen.push(safe.get()));
    safe.set(5);
    expect(safe.get()).toBe(5);
    expect(seen).toContain(5);
  });
});
