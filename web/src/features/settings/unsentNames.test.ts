import { describe, expect, it } from "vitest";
import { unsentNames } from "./unsentNames";

describe("naming the unsent texts a sign-out deletes", () => {
  const titles: Record<string, string> = { "m-1": "Weekly sync", "m-2": "  " };
  const titleOf = (id: string) => titles[id] ?? null;
  it.each([
    [{ kind: "notes", meetingId: "m-1" }, "Notes of “Weekly sync”"],
    [{ kind: "user_notes", meetingId: "m-1" }, "Your notes on “Weekly sync”"],
    [{ kind: "user_notes", meetingId: "m-2" }, "Your notes on a meeting"],
    [{ kind: "notes", meetingId: "m-9" }, "Notes of a meeting"],
    [{ kind: "recording", sessionId: "s-1", title: "Launch" }, "Notes typed for the recording “Launch”"],
    [{ kind: "recording", sessionId: "s-1", title: null }, "Notes typed for a recording"],
    [{ kind: "other" }, "Other text you typed"],
  ] as const)("%o reads %s", (text, line) => {
    expect(unsentNames([text], titleOf)).toEqual([line]);
  });

  it("names each place once", () => {
    expect(
      unsentNames(
        [
          { kind: "recording", sessionId: "s-1", title: null },
          { kind: "recording", sessionId: "s-2", title: null },
          { kind: "notes", meetingId: "m-1" },
        ],
        titleOf,
      ),
    ).toEqual(["Notes typed for a recording", "Notes of “Weekly sync”"]);
  });
});
