// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYS } from "./storage";
import {
  dropRecordingText,
  forgetUnsentInMemory,
  keepRecordingText,
  notesDraftStored,
  readNotesDraft,
  readRecordingText,
  readUserNotesDraft,
  removeNotesDraft,
  writeNotesDraft,
  writeUserNotesDraft,
} from "./unsent";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  forgetUnsentInMemory();
});

/** A storage that refuses every write, as a full one or a private window's does. */
const refuseWrites = () =>
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  });

describe("the keeper of unsent text", () => {
  it("keeps a notes draft per person and meeting, and reads a broken or empty stored one as none", () => {
    expect(writeNotesDraft("p", "m-1", { base: "v-1", summary: "Edit", at: 5 })).toBe(true);
    forgetUnsentInMemory();
    expect(readNotesDraft("p", "m-1")).toEqual({ base: "v-1", summary: "Edit", at: 5 });
    expect(notesDraftStored("p", "m-1")).toBe(true);
    expect(readNotesDraft("q", "m-1")).toBeNull();
    expect(readNotesDraft("p", "m-2")).toBeNull();
    for (const stored of ['{"base":"v-1","summary":"  "}', '{"base":"v-1"}', "[]", "{"]) {
      forgetUnsentInMemory();
      localStorage.setItem(`${KEYS.notesDraftPrefix}p:m-1`, stored);
      expect(readNotesDraft("p", "m-1")).toBeNull();
    }
    forgetUnsentInMemory();
    localStorage.setItem(`${KEYS.notesDraftPrefix}p:m-1`, '{"base":7,"summary":"Edit"}');
    expect(readNotesDraft("p", "m-1")).toEqual({ base: null, summary: "Edit", at: 0 });
    removeNotesDraft("p", "m-1");
    expect(localStorage.getItem(`${KEYS.notesDraftPrefix}p:m-1`)).toBeNull();
    expect(readNotesDraft("p", "m-1")).toBeNull();
  });

  it("holds a text the storage refuses for the rest of the visit, says it is not stored, and leaves no older text to come back", () => {
    writeNotesDraft("p", "m-1", { base: "v-1", summary: "First edit", at: 1 });
    writeUserNotesDraft("m-1", { text: "Mine, first", refused: false });
    refuseWrites();
    expect(writeNotesDraft("p", "m-1", { base: "v-1", summary: "Second edit", at: 2 })).toBe(false);
    expect(writeUserNotesDraft("m-1", { text: "Mine, second", refused: true })).toBe(false);
    expect(keepRecordingText("s-1", "notes", "Typed after Stop")).toBe(false);
    // This visit has every text; the storage has none, not even the older ones.
    expect(readNotesDraft("p", "m-1")?.summary).toBe("Second edit");
    expect(notesDraftStored("p", "m-1")).toBe(false);
    expect(readUserNotesDraft("m-1")).toEqual({ text: "Mine, second", refused: true });
    expect(readRecordingText("s-1", "notes")).toBe("Typed after Stop");
    expect(Object.keys(localStorage)).toEqual([]);
    forgetUnsentInMemory();
    expect(readNotesDraft("p", "m-1")).toBeNull();
  });

  it("drops a recording's text once it is taken, unless something newer was typed meanwhile", () => {
    keepRecordingText("s-1", "title", "Launch");
    keepRecordingText("s-1", "title", "Launch review");
    dropRecordingText("s-1", "title", "Launch");
    expect(readRecordingText("s-1", "title")).toBe("Launch review");
    dropRecordingText("s-1", "title", "Launch review");
    expect(readRecordingText("s-1", "title")).toBeNull();
    expect(Object.keys(localStorage)).toEqual([]);
  });
});
