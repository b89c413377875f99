import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDebouncedSave, flushDraftSaves, flushDraftSavesWhenLeaving } from "./draftSaves";

describe("debounced draft saves", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends the last value 400 ms after the last change", () => {
    const sent: string[] = [];
    const save = createDebouncedSave(async (v: string) => void sent.push(v), () => {});
    save.schedule("a");
    vi.advanceTimersByTime(300);
    save.schedule("ab");
    vi.advanceTimersByTime(399);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual(["ab"]);
  });

  it("flushes a pending value instead of dropping it, once", () => {
    const sent: string[] = [];
    const save = createDebouncedSave(async (v: string) => void sent.push(v), () => {});
    save.flush();
    save.schedule("typed before the field went away");
    save.flush();
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual(["typed before the field went away"]);
  });

  it("sends every pending save of the page before a stop", () => {
    const sent: string[] = [];
    const notes = createDebouncedSave(async (v: string) => void sent.push(`notes ${v}`), () => {});
    const title = createDebouncedSave(async (v: string) => void sent.push(`title ${v}`), () => {});
    notes.schedule("n");
    title.schedule("t");
    flushDraftSaves();
    expect(sent).toEqual(["notes n", "title t"]);
    flushDraftSaves();
    vi.advanceTimersByTime(1000);
    expect(sent).toHaveLength(2);
  });

  it("reports a failed save", async () => {
    const errors: unknown[] = [];
    const save = createDebouncedSave(async () => Promise.reject(new Error("disk full")), (e) => errors.push(e));
    save.schedule("x");
    vi.advanceTimersByTime(400);
    await vi.runAllTimersAsync();
    expect(errors).toHaveLength(1);
  });

  it.each(["pagehide", "beforeunload"])("sends what is still waiting when the page goes (%s)", (type) => {
    const sent: string[] = [];
    const page = new EventTarget();
    flushDraftSavesWhenLeaving(page);
    flushDraftSavesWhenLeaving(page); // once per page: a second call adds no second flush
    const save = createDebouncedSave(async (v: string) => void sent.push(v), () => {});
    save.schedule("last words before the quit");
    page.dispatchEvent(new Event(type));
    expect(sent).toEqual(["last words before the quit"]);
    page.dispatchEvent(new Event(type));
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual(["last words before the quit"]);
  });
});
