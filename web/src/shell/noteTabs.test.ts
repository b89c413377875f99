// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { KEYS, noteTabsStore } from "../lib/storage";
import { noteTabs } from "./noteTabs";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const ids = (person: string) => noteTabsStore.get(person).map((t) => t.id);
const stored = (person: string) => JSON.parse(localStorage.getItem(KEYS.noteTabsPrefix + person) ?? "null");

beforeEach(() => {
  localStorage.clear();
  // The store caches per person; a cleared storage event empties it as another window would.
  window.dispatchEvent(new StorageEvent("storage", { key: null }));
});

describe("note tabs of a person", () => {
  it("keeps 8 tabs, evicting the longest inactive, never the one being opened", () => {
    for (let n = 1; n <= 8; n++) noteTabs.open("ann", id(n), `Meeting ${n}`, 100 + n);
    noteTabs.open("ann", id(1), "Meeting 1", 500);
    noteTabs.open("ann", id(9), "Ninth", 50); // older clock than every other tab, still kept
    expect(ids("ann")).toHaveLength(8);
    expect(ids("ann")).not.toContain(id(2));
    expect(ids("ann")).toContain(id(9));
    expect(stored("ann").tabs).toHaveLength(8);
  });

  it("renames only an open tab, collapsing white space", () => {
    noteTabs.open("ann", id(1), "Old name", 1);
    noteTabs.rename("ann", id(1), "  New \n name ");
    noteTabs.rename("ann", id(2), "Not open");
    expect(noteTabsStore.get("ann")).toEqual([{ id: id(1), title: "New name", lastActiveAt: 1 }]);
    expect(stored("ann").tabs[0].title).toBe("New name");
  });

  it.each([
    ["the current middle tab moves to the next", 2, 2, `/meetings/${id(3)}`],
    ["the current last tab moves to the one before", 3, 3, `/meetings/${id(2)}`],
    ["a tab that is not current stays put", 1, 3, null],
    ["no meeting page open", 2, null, null],
  ])("closing: %s", (_name, closing, current, goTo) => {
    for (const n of [1, 2, 3]) noteTabs.open("ann", id(n), `M${n}`, n);
    expect(noteTabs.close("ann", id(closing), current === null ? null : id(current))).toBe(goTo);
    expect(ids("ann")).not.toContain(id(closing));
  });

  it("goes home after closing the only current tab, and removes the key", () => {
    noteTabs.open("ann", id(1), "Only", 1);
    expect(noteTabs.close("ann", id(1), id(1))).toBe("/");
    expect(localStorage.getItem(KEYS.noteTabsPrefix + "ann")).toBeNull();
  });

  it("drops deleted meetings and forgets one person's tabs at sign-out, not another's", () => {
    for (const n of [1, 2, 3]) noteTabs.open("ann", id(n), `M${n}`, n);
    noteTabs.open("bob", id(1), "Bob's", 1);
    noteTabs.remove("ann", [id(1), id(3)]);
    expect(ids("ann")).toEqual([id(2)]);
    noteTabs.forget("ann");
    expect(ids("ann")).toEqual([]);
    expect(localStorage.getItem(KEYS.noteTabsPrefix + "ann")).toBeNull();
    expect(ids("bob")).toEqual([id(1)]);
  });

  it("follows another window's change of the stored tabs", () => {
    noteTabs.open("ann", id(1), "Here", 1);
    localStorage.setItem(KEYS.noteTabsPrefix + "ann", JSON.stringify({ tabs: [{ id: id(4), title: "There", lastActiveAt: 9 }] }));
    window.dispatchEvent(new StorageEvent("storage", { key: KEYS.noteTabsPrefix + "ann" }));
    expect(ids("ann")).toEqual([id(4)]);
  });
});
