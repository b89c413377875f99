// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYS } from "./storage";
import {
  dropRecordingText,
  forgetUnsentInMemory,
  forgetUnsentOf,
  keepRecordingText,
  keptRecordingSessions,
  notesDraftStored,
  readNotesDraft,
  readRecordingText,
  readUserNotesDraft,
  removeNotesDraft,
  setUnsentPerson,
  unsentOf,
  writeNotesDraft,
  writeUserNotesDraft,
} from "./unsent";

afterEach(() => {
  vi.restoreAllMocks();
  setUnsentPerson(null);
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

describe("unsent text belongs to the person who typed it", () => {
  const stored = () => Object.keys(localStorage).sort();

  it("is kept per person: another person signed in here reads none of it, and the first reads all of it again", () => {
    setUnsentPerson("p");
    writeUserNotesDraft("m-1", { text: "Mine", refused: true });
    keepRecordingText("s-1", "notes", "Typed after Stop");
    writeNotesDraft("p", "m-1", { base: "v-1", summary: "Edit", at: 1 });
    for (const visit of ["same visit", "next visit"]) {
      if (visit === "next visit") forgetUnsentInMemory();
      setUnsentPerson("q");
      expect(readUserNotesDraft("m-1")).toBeNull();
      expect(readRecordingText("s-1", "notes")).toBeNull();
      expect(keptRecordingSessions()).toEqual([]);
      expect(unsentOf("q")).toEqual([]);
      setUnsentPerson("p");
      expect(readUserNotesDraft("m-1")).toEqual({ text: "Mine", refused: true });
      expect(readRecordingText("s-1", "notes")).toBe("Typed after Stop");
      expect(keptRecordingSessions()).toEqual(["s-1"]);
    }
  });

  // Kept before texts were per person, or by the dock, which knows no person: the person signed in
  // here takes it over at the first read, and another person after them finds nothing.
  it.each([
    { what: "Your notes", key: "tev.unsent.v1:user_notes:m-1", value: { text: "Older", refused: false }, read: () => readUserNotesDraft("m-1")?.text ?? null },
    { what: "a recording's notes", key: "tev.unsent.v1:recording:main:s-1:notes", value: "Older", read: () => readRecordingText("s-1", "notes") },
  ])("takes over $what kept without a person for the person signed in, once", ({ key, value, read }) => {
    localStorage.setItem(key, JSON.stringify(value));
    setUnsentPerson("p");
    expect(unsentOf("p")).toHaveLength(1);
    expect(read()).toBe("Older");
    expect(localStorage.getItem(key)).toBeNull();
    expect(stored()).toEqual([key.replace("tev.unsent.v1:", "tev.unsent.v1:p:")]);
    setUnsentPerson("q");
    expect(read()).toBeNull();
  });

  it("names and forgets all of a person's texts and those kept without a person, never another person's", () => {
    setUnsentPerson("q");
    writeUserNotesDraft("m-9", { text: "Theirs", refused: false });
    setUnsentPerson("p");
    writeUserNotesDraft("m-1", { text: "Mine", refused: false });
    writeNotesDraft("p", "m-2", { base: null, summary: "Edit", at: 1 });
    keepRecordingText("s-1", "title", " Launch ");
    keepRecordingText("s-1", "notes", "Typed after Stop");
    localStorage.setItem("tev.unsent.v1:recording:dock:s-2:notes", JSON.stringify("From the dock"));
    expect(unsentOf("p")).toEqual(
      expect.arrayContaining([
        { kind: "user_notes", meetingId: "m-1" },
        { kind: "notes", meetingId: "m-2" },
        { kind: "recording", sessionId: "s-1", title: "Launch" },
        { kind: "recording", sessionId: "s-2", title: null },
      ]),
    );
    expect(unsentOf("p")).toHaveLength(4);
    forgetUnsentOf("p");
    expect(unsentOf("p")).toEqual([]);
    expect(readUserNotesDraft("m-1")).toBeNull();
    expect(readRecordingText("s-1", "notes")).toBeNull();
    expect(stored()).toEqual(["tev.unsent.v1:q:user_notes:m-9"]);
    forgetUnsentInMemory();
    expect(unsentOf("p")).toEqual([]);
  });
});
