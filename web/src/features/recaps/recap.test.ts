import { describe, expect, it } from "vitest";
import { recapSchema } from "../../lib/api/readers";
import { hasContent, neighbours, otherDays, recapCardLine, recapCopyText, todoCounts } from "./recap";

const recap = (fields: Record<string, unknown>) => recapSchema.parse({ id: "r", date: "2026-12-10", ...fields });

describe("recap card line", () => {
  it.each([
    { name: "headline first", r: { headline: "Big day", overview: "o" }, want: "Big day" },
    { name: "blank headline skipped", r: { headline: "  ", overview: "Overview" }, want: "Overview" },
    { name: "highlight topic", r: { highlights: [{ topic: "Pricing", summary: "s" }] }, want: "Pricing" },
    { name: "highlight summary", r: { highlights: [{ topic: "", summary: "We agreed" }] }, want: "We agreed" },
    { name: "decision", r: { decisions: [{ text: "Ship it" }] }, want: "Ship it" },
    { name: "question", r: { open_questions: [{ text: "Who?" }] }, want: "Who?" },
    { name: "to-do", r: { action_items: [{ id: "a", description: "Call Dana" }] }, want: "Call Dana" },
    { name: "nothing", r: { stats: { meetings: 2 } }, want: null },
  ])("$name", ({ r, want }) => {
    expect(recapCardLine(recap(r))).toBe(want);
  });

  it("counts a recap without content as none", () => {
    expect(hasContent(recap({ stats: { meetings: 3 } }))).toBe(false);
    expect(hasContent(recap({ open_questions: [{ text: "?" }] }))).toBe(true);
  });
});

describe("recap days", () => {
  const days = ["2026-12-01", "2026-12-03", "2026-12-04", "2026-12-06", "2026-12-07", "2026-12-08", "2026-12-09", "2026-12-10", "2026-12-12"];
  const list = [...days.map((date) => recap({ date, headline: date })), recap({ date: "2026-12-11" })];

  it("steps over days without content", () => {
    expect(neighbours(list, "2026-12-10")).toEqual({ previous: "2026-12-09", next: "2026-12-12" });
    expect(neighbours(list, "2026-12-02")).toEqual({ previous: "2026-12-01", next: "2026-12-03" });
    expect(neighbours(list, "2026-12-01").previous).toBeNull();
    expect(neighbours(list, "2026-12-12").next).toBeNull();
  });

  it("lists up to 7 other days, centred on the shown one when it is among them", () => {
    expect(otherDays(list, "2026-12-06").map((r) => r.date)).toEqual(["2026-12-09", "2026-12-08", "2026-12-07", "2026-12-06", "2026-12-04", "2026-12-03", "2026-12-01"]);
    expect(otherDays(list, "2026-12-12").map((r) => r.date)[0]).toBe("2026-12-12");
    expect(otherDays(list, "2026-11-01")).toHaveLength(7);
    expect(otherDays([recap({ headline: "x" })], "2026-12-10")).toEqual([]);
  });
});

describe("recap copy text", () => {
  it("writes the blocks in order, leaving out empty ones", () => {
    const r = recap({
      headline: "Renewal agreed",
      overview: "Two calls with Acme.",
      highlights: [{ topic: "Pricing", emoji: "💰", summary: "10% discount." }],
      decisions: [{ text: "Sign by Friday", meeting_id: "m1" }],
      open_questions: [{ text: "Who signs?", meeting_id: "unknown" }],
      action_items: [
        { id: "a", description: "Send contract", status: "done", meeting_id: "m1" },
        { id: "b", description: "Book review", status: "completed" },
        { id: "c", description: "Tell legal", status: "open" },
      ],
      stats: { meetings: 2, minutes: 75, action_items_open: 1, action_items_done: 2 },
    });
    const titles: Record<string, string> = { m1: "Acme call" };
    expect(recapCopyText(r, "Thursday, December 10", (id) => titles[id] ?? null)).toBe(
      [
        "Daily recap · Thursday, December 10",
        "Renewal agreed\n\nTwo calls with Acme.",
        "2 conversations · 1 hr 15 min",
        "Highlights\n- 💰 Pricing: 10% discount.",
        "Decisions\n- Sign by Friday (Acme call)",
        "Open questions\n- Who signs?",
        "To-dos\n- [x] Send contract (Acme call)\n- [x] Book review\n- [ ] Tell legal",
      ].join("\n\n"),
    );
    expect(todoCounts(r)).toBe("1 open · 2 done");
  });

  it("leaves out the count without conversations and the time at 0 minutes", () => {
    expect(recapCopyText(recap({ overview: "Quiet." }), "Today, December 10", () => null)).toBe("Daily recap · Today, December 10\n\nQuiet.");
    expect(recapCopyText(recap({ stats: { meetings: 1, minutes: 0 } }), "D", () => null)).toBe("Daily recap · D\n\n1 conversation");
    expect(todoCounts(recap({}))).toBe("None");
  });
});
