import { describe, expect, it } from "vitest";
import { dateRangeParams, dayFromKey, dayHeading, dayName, parseTime, searchBucket } from "./dates";

const now = new Date(2026, 11, 15, 14, 30); // a Tuesday

describe("day headings", () => {
  it.each([
    { day: new Date(2026, 11, 15, 9), want: { title: "Today", aside: "Tuesday, December 15" } },
    { day: new Date(2026, 11, 14, 23, 59), want: { title: "Yesterday", aside: "Monday, December 14" } },
    { day: new Date(2026, 11, 13), want: { title: "Sunday", aside: "December 13" } },
    { day: new Date(2025, 11, 31), want: { title: "Wednesday", aside: "December 31, 2025" } },
  ])("$want.title $want.aside", ({ day, want }) => {
    expect(dayHeading(day, now, "en-US")).toEqual(want);
  });

  it("names a day on one line", () => {
    expect(dayName(new Date(2026, 11, 15), now, "en-US")).toBe("Today, December 15");
    expect(dayName(new Date(2026, 11, 10), now, "en-US")).toBe("Thursday, December 10");
  });
});

describe("search buckets", () => {
  it.each([
    { created: new Date(2026, 11, 15, 0, 0), want: "Today" },
    { created: new Date(2026, 11, 14, 23, 59), want: "Last 7 days" },
    { created: new Date(2026, 11, 8, 0, 0), want: "Last 7 days" },
    { created: new Date(2026, 11, 7, 23, 59), want: "Last 30 days" },
    { created: new Date(2026, 10, 15, 0, 0), want: "Last 30 days" },
    { created: new Date(2026, 10, 14, 12), want: "This year" },
    { created: new Date(2026, 0, 1), want: "This year" },
    { created: new Date(2025, 11, 31), want: "Older" },
    { created: null, want: "Older" },
  ])("$created → $want", ({ created, want }) => {
    expect(searchBucket(created, now)).toBe(want);
  });
});

describe("times and days", () => {
  it("reads only real times", () => {
    expect(parseTime("2026-12-15T10:00:00Z")?.toISOString()).toBe("2026-12-15T10:00:00.000Z");
    expect(parseTime("not a time")).toBeNull();
    expect(parseTime("")).toBeNull();
    expect(parseTime(null)).toBeNull();
  });

  it("reads only real calendar days", () => {
    expect(dayFromKey("2026-02-28")?.getDate()).toBe(28);
    expect(dayFromKey("2026-02-30")).toBeNull();
    expect(dayFromKey("26-02-01")).toBeNull();
  });

  it("sends the filter as the start and end of local days, earlier first", () => {
    const a = new Date(2026, 11, 3, 15);
    const b = new Date(2026, 11, 1, 9);
    const both = dateRangeParams(a, b);
    expect(new Date(both.start_date).getTime()).toBe(new Date(2026, 11, 1, 0, 0, 0, 0).getTime());
    expect(new Date(both.end_date).getTime()).toBe(new Date(2026, 11, 3, 23, 59, 59, 999).getTime());
    const one = dateRangeParams(a, null);
    expect(new Date(one.start_date).getTime()).toBe(new Date(2026, 11, 3).getTime());
    expect(new Date(one.end_date).getTime()).toBe(new Date(2026, 11, 3, 23, 59, 59, 999).getTime());
  });
});
