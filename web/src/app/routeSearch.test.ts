import { describe, expect, it } from "vitest";
import { hasRetiredFolderParams, homeSearch, pickTexts, playbooksSearch, tasksSearch, todosSearch } from "./routeSearch";

describe("search parameters", () => {
  it.each([
    { name: "home: a real day", fn: homeSearch, input: { recap: "2026-02-28" }, want: { recap: "2026-02-28" } },
    { name: "home: 30 February", fn: homeSearch, input: { recap: "2026-02-30" }, want: {} },
    { name: "home: not a date", fn: homeSearch, input: { recap: 20260228 }, want: {} },
    { name: "to-dos: kind and group", fn: todosSearch, input: { category: "email", group: "added" }, want: { category: "email", group: "added" } },
    { name: "to-dos: unknown kind and group", fn: todosSearch, input: { category: "fax", group: "due" }, want: {} },
    { name: "playbooks: defaults", fn: playbooksSearch, input: {}, want: {} },
    {
      name: "playbooks: category on discover",
      fn: playbooksSearch,
      input: { tab: "discover", category: "featured", q: "sales", layout: "grid" },
      want: { tab: "discover", category: "featured", q: "sales", layout: "grid" },
    },
    { name: "playbooks: category without a tab", fn: playbooksSearch, input: { category: "sales" }, want: { category: "sales" } },
    { name: "playbooks: category dropped on mine", fn: playbooksSearch, input: { tab: "mine", category: "sales" }, want: { tab: "mine" } },
    { name: "playbooks: bad tab and layout", fn: playbooksSearch, input: { tab: "all", layout: "table" }, want: {} },
    {
      name: "tasks: all kinds",
      fn: tasksSearch,
      input: { view: "all", filter: "paused", suggestion: "  weekly-digest ", run: 42 },
      want: { view: "all", filter: "paused", suggestion: "weekly-digest", run: "42" },
    },
    { name: "tasks: blank and overlong", fn: tasksSearch, input: { suggestion: "   ", run: "x".repeat(201), view: "soon" }, want: {} },
    { name: "tasks: exactly 200", fn: tasksSearch, input: { run: "y".repeat(200) }, want: { run: "y".repeat(200) } },
    { name: "tasks: a number that is not finite", fn: tasksSearch, input: { run: Number.NaN }, want: {} },
  ])("$name", ({ fn, input, want }) => {
    expect((fn as (s: Record<string, unknown>) => unknown)(input)).toEqual(want);
  });

  it("keeps only text parameters", () => {
    expect(pickTexts({ code: "abc", state: 7, error: "denied" }, ["code", "state", "provider", "error"])).toEqual({ code: "abc", error: "denied" });
  });

  it("notices the retired folder parameters", () => {
    expect(hasRetiredFolderParams({ tags: "a" })).toBe(true);
    expect(hasRetiredFolderParams({ match: "all" })).toBe(true);
    expect(hasRetiredFolderParams({ other: 1 })).toBe(false);
  });
});
