// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { dockOpenHeight, dockWidth, takesRequest, type DockRequest } from "./dockLayout";

describe("the Ask dock's size", () => {
  it.each([
    ["unknown scroll area", { scrollHeight: null, viewportHeight: 800, windowWidth: 1280 }, 320],
    ["tall window: 70 % of the scroll area", { scrollHeight: 752, viewportHeight: 800, windowWidth: 1280 }, 526],
    ["very tall window: at most 680", { scrollHeight: 1400, viewportHeight: 1440, windowWidth: 1600 }, 680],
    ["short window: 320 beats 70 %", { scrollHeight: 400, viewportHeight: 450, windowWidth: 1280 }, 320],
    ["very short window: the scroll area less 16", { scrollHeight: 300, viewportHeight: 350, windowWidth: 1280 }, 284],
    ["narrow window: the visible viewport less 32", { scrollHeight: 700, viewportHeight: 420, windowWidth: 700 }, 388],
    ["narrow and tiny: at least the bar", { scrollHeight: 60, viewportHeight: 60, windowWidth: 700 }, 56],
  ])("%s", (_, input, height) => {
    expect(dockOpenHeight(input)).toBe(height);
  });

  it.each([
    [{ available: 812, open: false, windowWidth: 1280 }, 600],
    [{ available: 500, open: false, windowWidth: 900 }, 450],
    [{ available: 812, open: true, windowWidth: 1280 }, 760],
    [{ available: 700, open: true, windowWidth: 900 }, 700],
    [{ available: 380, open: false, windowWidth: 400 }, 380],
  ])("width %j", (input, width) => {
    expect(dockWidth(input)).toBe(width);
  });
});

describe("hand-over requests", () => {
  const at = 1_000_000;
  const request: DockRequest = { meetingId: "m1", text: "Revise", token: "t", at };
  it.each([
    ["fresh, for this meeting", request, "m1", at + 9_000, true],
    ["10 seconds old", request, "m1", at + 10_000, true],
    ["stale", request, "m1", at + 10_001, false],
    ["for another meeting", request, "m2", at, false],
    ["the global dock", request, null, at, false],
    ["none", null, "m1", at, false],
  ] as const)("%s", (_, r, meetingId, now, taken) => {
    expect(takesRequest(r, meetingId, now)).toBe(taken);
  });
});
