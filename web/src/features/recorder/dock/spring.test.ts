import { describe, expect, it } from "vitest";
import { DOCK_SPRING, springEasing } from "./spring";

describe("dock spring", () => {
  it("starts at 0, overshoots a little, ends at 1 and settles within a second", () => {
    const { easing, durationMs } = springEasing(DOCK_SPRING);
    const values = easing.slice("linear(".length, -1).split(", ").map(Number);
    expect(values[0]).toBe(0);
    expect(values.at(-1)).toBe(1);
    expect(Math.max(...values)).toBeGreaterThan(1);
    expect(Math.max(...values)).toBeLessThan(1.2);
    expect(durationMs).toBeGreaterThan(200);
    expect(durationMs).toBeLessThan(1000);
  });
});
