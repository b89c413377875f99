// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterPaint } from "./hooks";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
});

afterEach(() => {
  vi.useRealTimers();
});

/** Runs the next animation frame's callbacks (the fake frames come every 16 ms). */
const frame = () => vi.advanceTimersToNextFrame();

describe("work after the first frame is painted", () => {
  it("waits for the second frame from now, then for a task of its own", () => {
    const then = vi.fn();
    afterPaint(then);
    frame();
    expect(then).not.toHaveBeenCalled();
    frame();
    expect(then).not.toHaveBeenCalled();
    vi.advanceTimersToNextTimer();
    expect(then).toHaveBeenCalledTimes(1);
    frame();
    vi.runAllTimers();
    expect(then).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["before the first frame", 0],
    ["between the two frames", 1],
    ["after the second frame, before its task", 2],
  ])("never runs once cancelled %s", (_, frames) => {
    const then = vi.fn();
    const cancel = afterPaint(then);
    for (let n = 0; n < frames; n++) frame();
    cancel();
    vi.runAllTimers();
    frame();
    frame();
    vi.runAllTimers();
    expect(then).not.toHaveBeenCalled();
  });
});
