import { describe, expect, it } from "vitest";
import { ApiError } from "./errors";
import { actionItemsExportAnswer, artifactSchema, foldersAnswer, summaryExportAnswer, isAbsentFeature, isCalendarDate, meetingListPage, readRecaps, readSummaries } from "./readers";

describe("lenient readers", () => {
  it("gives defaults to bad fields and drops bad list elements", () => {
    const answer = foldersAnswer.parse({
      folders: [
        { id: "f1", name: "Team", position: "3", parent_id: 7, meeting_count: 2 },
        { name: "no id" },
        "junk",
        { id: "f2", name: null, description: "d", total_meeting_count: 5 },
      ],
    });
    expect(answer.folders).toEqual([
      expect.objectContaining({ id: "f1", name: "Team", position: 0, parent_id: null, meeting_count: 2, total_meeting_count: 0 }),
      expect.objectContaining({ id: "f2", name: "", description: "d", total_meeting_count: 5 }),
    ]);
    expect(foldersAnswer.parse("nonsense")).toEqual({ folders: [] });
    expect(foldersAnswer.parse({ folders: { id: "x" } })).toEqual({ folders: [] });
  });

  it("lists a meeting item by its meeting_id and keeps unknown keys", () => {
    const page = meetingListPage.parse({
      results: [{ meeting_id: "m1", title: 5, extra: { x: 1 }, summarize_status: "skipped" }, { title: "no id" }],
      totalResults: "many",
    });
    expect(page.results).toHaveLength(1);
    expect(page.results[0]).toMatchObject({ id: "m1", title: "", extra: { x: 1 }, summarize_status: "completed" });
    expect(page.totalResults).toBe(0);
  });

  it.each([
    ["a bare list", [{ id: "a", summary: "A" }, { id: "b", summary: "B", is_primary: true }]],
    ["{summaries}", { summaries: [{ id: "a", summary: "A" }, { id: "b", summary: "B", isPrimary: true }] }],
    ["{results}", { results: [{ id: "a", summary: "A" }, { summary_id: "b", summary: "B", is_primary: true }] }],
  ])("reads summaries given as %s, primary first", (_name, answer) => {
    expect(readSummaries(answer).map((s) => s.id)).toEqual(["b", "a"]);
  });

  it("keeps one recap per real date, the latest generated, newest first", () => {
    const recaps = readRecaps({
      recaps: [
        { id: "1", date: "2026-02-27", generated_at: "2026-02-27T20:00:00Z" },
        { id: "2", date: "2026-02-28", generated_at: "2026-02-28T20:00:00Z" },
        { id: "3", date: "2026-02-28", generated_at: "2026-02-28T21:00:00Z" },
        { id: "4", date: "2026-02-30" },
        { id: "5", date: "26-02-01" },
      ],
    });
    expect(recaps.map((r) => r.id)).toEqual(["3", "1"]);
    expect(recaps[0].stats).toEqual({ meetings: 0, minutes: 0, action_items_open: 0, action_items_done: 0 });
  });

  it.each([
    ["2026-02-28", true],
    ["2024-02-29", true],
    ["2026-02-29", false],
    ["2026-02-30", false],
    ["2026-13-01", false],
    ["99999-01-01", false],
    ["2026-2-1", false],
  ])("calendar date %s -> %s", (value, ok) => {
    expect(isCalendarDate(value)).toBe(ok);
  });

  it.each([
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["javascript:alert(1)", null],
    ["data:image/png;base64,AAAA", null],
    [undefined, null],
  ])("keeps a thumbnail only at an http(s) address: %s", (thumbnail_url, kept) => {
    expect(artifactSchema.parse({ id: "a1", thumbnail_url }).thumbnail_url).toBe(kept);
  });

  it.each([
    [new ApiError("x", 503), true],
    [new ApiError("x", 404), true],
    [new ApiError("x", 404, { error: { code: "meeting_not_found" } }), false],
    [new ApiError("x", 500), false],
  ])("absent feature: %s", (error, absent) => {
    expect(isAbsentFeature(error)).toBe(absent);
  });
});

describe("export answers", () => {
  it("keep an export's address only when it is https", () => {
    expect(summaryExportAnswer.parse({ success: true, external_url: "http://notion.example.com/p" }).external_url).toBeNull();
    expect(summaryExportAnswer.parse({ success: true, external_url: "https://notion.example.com/p" }).external_url).toBe(
      "https://notion.example.com/p",
    );
    const created = actionItemsExportAnswer.parse({ created: [{ title: "a", external_url: "javascript:alert(1)" }] }).created;
    expect(created).toEqual([{ title: "a", external_url: null }]);
  });
});
