import { describe, expect, it } from "vitest";
import { recapSpan } from "./recapsForList";

const today = new Date(2026, 11, 15, 9);

describe("recap span of the home list", () => {
  it.each([
    { name: "days up to today", days: ["2026-12-15", "2026-12-14", "2026-12-10"], cut: false, want: { from: "2026-12-10", to: "2026-12-15" } },
    { name: "a cut list leaves out its oldest day", days: ["2026-12-15", "2026-12-14", "2026-12-10"], cut: true, want: { from: "2026-12-14", to: "2026-12-15" } },
    { name: "only old days still end today", days: ["2026-12-01"], cut: false, want: { from: "2026-12-01", to: "2026-12-15" } },
    { name: "at most 61 days", days: ["2026-12-15", "2026-08-01"], cut: false, want: { from: "2026-10-15", to: "2026-12-15" } },
    { name: "a future day is the end", days: ["2026-12-20", "2026-12-14"], cut: false, want: { from: "2026-12-14", to: "2026-12-20" } },
    { name: "nothing on screen", days: [], cut: false, want: null },
    { name: "a cut list of one day", days: ["2026-12-15"], cut: true, want: null },
  ])("$name", ({ days, cut, want }) => {
    expect(recapSpan(days, cut, today)).toEqual(want);
  });
});
