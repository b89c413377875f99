// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  forgetUnsentInMemory,
  keepRecordingText,
  readRecordingText,
  readTitleDraft,
  readUserNotesDraft,
  titleRenameSent,
  titleRenameTaken,
} from "../../lib/unsent";
import type { Draft } from "./draft";
import { deliverUnsent, refusedNotesEdit } from "./unsentDraft";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  forgetUnsentInMemory();
});

/** A draft that went with its recording and whose meeting exists. */
const sent = (sessionId: string): Draft => ({
  sessionId,
  startedAt: null,
  title: null,
  folderId: null,
  userNotes: "First part.",
  calendarEvent: null,
  attachments: [],
  origin: null,
  editable: false,
  meetingId: "m-1",
});

describe("notes kept in a window without a service client", () => {
  it("go to the meeting's page on this computer, and stay kept here while the storage refuses them", () => {
    keepRecordingText("s-1", "notes", "First part. w0");
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    deliverUnsent(sent("s-1"), null);
    expect(readRecordingText("s-1", "notes")).toBe("First part. w0");

    setItem.mockRestore();
    deliverUnsent(sent("s-1"), null);
    expect(readRecordingText("s-1", "notes")).toBeNull();
    forgetUnsentInMemory();
    expect(readUserNotesDraft("m-1")).toEqual({ text: "First part. w0", refused: false });
  });
});

describe("refused notes given to a \"Your notes\" that holds an edit", () => {
  it.each([
    { open: null, kept: "Agenda\nw0", expected: "Agenda\nw0" },
    { open: "Agenda\nw0", kept: "Agenda\nw0", expected: "Agenda\nw0" },
    // An edit started from the create's notes gains the words typed after them.
    { open: "Agenda, edited", kept: "Agenda\nw0", expected: "Agenda, edited\nw0" },
    { open: "Agenda, edited\nw0", kept: "Agenda\nw0", expected: "Agenda, edited\nw0" },
    { open: "Agenda\nw0 and more", kept: "Agenda\nw0", expected: "Agenda\nw0 and more" },
    // Text that does not follow the create's notes is added whole, on a line of its own.
    { open: "Other", kept: "Rewritten", expected: "Other\nRewritten" },
  ])("$open with $kept opens as $expected", ({ open, kept, expected }) => {
    expect(refusedNotesEdit(open, kept, "Agenda")).toBe(expected);
  });
});

describe("a recording's title handed to its meeting", () => {
  const refusing = () => vi.fn(() => Promise.reject(new Error("Service unavailable")));
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("refused, becomes the meeting's kept refused title and is not sent again", async () => {
    keepRecordingText("s-1", "title", " Planning, final ");
    const update = refusing();
    deliverUnsent(sent("s-1"), update);
    await settle();
    expect(update).toHaveBeenCalledWith("m-1", { title: "Planning, final" });
    expect(readTitleDraft("me", "m-1")).toEqual({ text: "Planning, final", refused: true, at: expect.any(Number) });
    expect(readRecordingText("s-1", "title")).toBeNull();
    deliverUnsent(sent("s-1"), update);
    expect(update).toHaveBeenCalledTimes(1);
  });

  it.each([
    { when: "typed before a rename the service took", rename: "before" },
    { when: "refused after a newer rename the service took", rename: "during" },
  ] as const)("$when, is neither sent over it nor kept", async ({ rename }) => {
    keepRecordingText("s-1", "title", "Planning, final");
    const taken = () => titleRenameTaken("me", "m-1", titleRenameSent("m-1"));
    if (rename === "before") taken();
    let refuse = (_: Error) => {};
    const update = vi.fn(() => new Promise((_, reject) => (refuse = reject)));
    deliverUnsent(sent("s-1"), update);
    if (rename === "during") {
      taken();
      refuse(new Error("Service unavailable"));
      await settle();
    }
    expect(update).toHaveBeenCalledTimes(rename === "before" ? 0 : 1);
    expect(readRecordingText("s-1", "title")).toBeNull();
    expect(readTitleDraft("me", "m-1")).toBeNull();
  });
});
