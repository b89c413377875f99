import { describe, expect, it } from "vitest";
import { actionItemSchema } from "../../lib/api/readers";
import { askPrompt, dueGroup, dueText, groupByAdded, groupByDue, kindsPresent, matchesWords, todoKind } from "./todos";

const item = (fields: Record<string, unknown>) => actionItemSchema.parse({ id: String(Math.random()), description: "", ...fields });
const action = (intent: string) => ({ intent, label: intent, kind: "proposes", prompt: "p" });
const now = new Date(2026, 11, 15, 10); // Tuesday

describe("to-do kinds", () => {
  it.each([
    ["draft_email", "email"],
    ["create_event", "calendar"],
    ["send_message", "messages"],
    ["create_task", "tracker"],
    ["save_note", "docs"],
    ["research", "research"],
    ["break_down", "plans"],
    ["summon_demon", "other"],
  ])("%s → %s", (intent, kind) => {
    expect(todoKind(item({ actions: [action(intent), action("draft_email")] }))).toBe(kind);
  });

  it("takes other without actions and offers the kinds present in order", () => {
    expect(todoKind(item({}))).toBe("other");
    expect(kindsPresent([item({}), item({ actions: [action("research")] }), item({ actions: [action("draft_email")] })])).toEqual(["email", "research", "other"]);
  });
});

describe("to-do word search", () => {
  const todo = item({ description: "Send the contract", assignee: "Dana Whitfield" });
  it.each([
    ["", true],
    ["contract", true],
    ["CONTRACT dana", true],
    ["contract acme", true], // the second word is in the meeting title
    ["contract bob", false],
  ])("%s → %s", (q, want) => {
    expect(matchesWords(todo, q, "Acme renewal")).toBe(want);
  });
});

describe("to-do groups", () => {
  it.each([
    ["2026-12-14", "Overdue"],
    ["2026-12-15", "Today"],
    ["2026-12-16", "Tomorrow"],
    ["2026-12-22", "This week"],
    ["2026-12-23", "Later"],
    [null, "No date"],
    ["2026-02-30", "No date"],
    ["soon", "No date"],
  ])("due %s → %s", (dueDate, want) => {
    expect(dueGroup(item({ dueDate }), now)).toBe(want);
  });

  it("orders due groups and keeps the list's order inside them", () => {
    const list = [item({ id: "a", dueDate: null }), item({ id: "b", dueDate: "2026-12-15" }), item({ id: "c", dueDate: "2026-12-01" }), item({ id: "d", dueDate: "2026-12-15" })];
    expect(groupByDue(list, now).map((g) => [g.key, g.items.map((i) => i.id).join("")])).toEqual([
      ["Overdue", "c"],
      ["Today", "bd"],
      ["No date", "a"],
    ]);
  });

  it("groups by the day added, newest first", () => {
    const at = (d: number, h: number) => new Date(2026, 11, d, h).toISOString();
    const list = [item({ id: "a", createdAt: at(13, 9) }), item({ id: "b", createdAt: at(15, 8) }), item({ id: "c", createdAt: null }), item({ id: "d", createdAt: at(15, 9) })];
    expect(groupByAdded(list).map((g) => [g.day, g.items.map((i) => i.id).join("")])).toEqual([
      ["2026-12-15", "db"],
      ["2026-12-13", "a"],
      [null, "c"],
    ]);
  });

  it("words the due date", () => {
    expect(dueText(item({ dueDate: "2026-12-14" }), now, "en-GB")).toBe("Was due 14 Dec");
    expect(dueText(item({ dueDate: "2026-12-16" }), now, "en-GB")).toBe("Due 16 Dec");
    expect(dueText(item({ dueDate: "2026-12-14", status: "done" }), now, "en-GB")).toBeNull();
  });
});

describe("Ask Tev about a to-do", () => {
  it("names the conversation when there is one", () => {
    expect(askPrompt({ description: " Call Dana ", meetingId: "m1" })).toEqual({
      q: 'Help me get this to-do done: "Call Dana". Use what was said in this conversation, and tell me the next step.',
      send: true,
      note: "m1",
    });
    expect(askPrompt({ description: "Call Dana", meetingId: null })).toEqual({ q: 'Help me get this to-do done: "Call Dana". Tell me the next step.', send: true });
  });
});
