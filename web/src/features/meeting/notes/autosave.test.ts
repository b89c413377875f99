import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Autosave, statusText, type SaveStatus } from "./autosave";

describe("autosave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const saves: Array<{ text: string; resolve: () => void; reject: (e: unknown) => void }> = [];
    const statuses: string[] = [];
    const autosave = new Autosave({
      save: (text) => new Promise<void>((resolve, reject) => saves.push({ text, resolve, reject })),
      onStatus: (s: SaveStatus) => statuses.push(statusText(s) ?? ""),
      errorText: (e) => (e instanceof Error && e.message ? e.message : "Could not save the notes."),
    });
    return { autosave, saves, statuses };
  }

  it("saves 1.2 seconds after the last change", async () => {
    const { autosave, saves } = setup();
    autosave.change("a");
    await vi.advanceTimersByTimeAsync(1000);
    autosave.change("ab");
    await vi.advanceTimersByTimeAsync(1199);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves.map((s) => s.text)).toEqual(["ab"]);
  });

  it("runs one save at a time and saves what changed meanwhile in the same run", async () => {
    const { autosave, saves, statuses } = setup();
    autosave.change(" first ");
    const run = autosave.flush();
    autosave.change("second");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves.map((s) => s.text)).toEqual(["first"]);
    saves[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.map((s) => s.text)).toEqual(["first", "second"]);
    saves[1].resolve();
    await run;
    expect(statuses.at(-1)).toBe("Saved");
    expect(autosave.isDirty).toBe(false);
  });

  it("starts no save while the person keeps typing through a save's answer", async () => {
    const { autosave, saves, statuses } = setup();
    autosave.change("a");
    await vi.advanceTimersByTimeAsync(1200);
    expect(saves.map((s) => s.text)).toEqual(["a"]);
    // Steady typing, a key every 150 ms, while the first save is answered.
    let text = "a";
    for (let i = 0; i < 40; i++) {
      text += "b";
      autosave.change(text);
      if (i === 3) saves[0].resolve();
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(saves).toHaveLength(1);
    expect(statuses.at(-1)).toBe("Saving…");
    // The pause after the last key saves the whole text once.
    await vi.advanceTimersByTimeAsync(1200);
    expect(saves.map((s) => s.text)).toEqual(["a", text]);
    saves[1].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses.at(-1)).toBe("Saved");
  });

  it("does not save an empty text, keeps a failed one dirty, and says so to whoever waits on the save", async () => {
    const { autosave, saves, statuses } = setup();
    expect(await autosave.flush()).toBe("saved");
    autosave.change("   ");
    expect(await autosave.flush()).toBe("empty");
    expect(saves).toHaveLength(0);
    expect(statuses.at(-1)).toBe("Notes can’t be empty, so this isn’t saved.");

    // The timer's run fails; a flush asked for while it runs (a version switch, leaving) hears it.
    autosave.change("text");
    await vi.advanceTimersByTimeAsync(1200);
    const waiting = autosave.flush();
    saves[0].reject(new Error(""));
    expect(await waiting).toBe("failed");
    expect(statuses.at(-1)).toBe("Could not save the notes.");
    expect(autosave.isDirty).toBe(true);
    expect(autosave.text).toBe("text");
    const again = autosave.flush();
    saves[1].resolve();
    expect(await again).toBe("saved");
    expect(statuses.at(-1)).toBe("Saved");
    expect(saves.map((s) => s.text)).toEqual(["text", "text"]);
  });
});
