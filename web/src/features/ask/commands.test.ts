import { describe, expect, it } from "vitest";
import { commandsOf, menuQuery, menuSections, orList, readSentText, withMenuPrefix, withoutCommandWord, type Command } from "./commands";
import { dictatedText, firstName, groupHistory, toolLabel } from "./chat";

const cmds: Command[] = commandsOf.parse([
  { id: "1", slug: "write-tldr", name: "Write TLDR", scope: "global", source: "own" },
  { id: "2", slug: "follow-up", name: "Follow-up email", scope: "meeting", source: "core" },
  { id: "3", slug: "weekly", name: "Write my weekly", scope: "global", source: "core" },
  { id: "4", slug: "brief", name: "Brief me", scope: "meeting", source: "own", inputRequired: true, inputHint: "Who is it for?" },
  { id: "5", slug: "notion-sync", name: "Sync to Notion", scope: "global", source: "own", missingToolkits: ["notion", "google_drive"] },
  { id: "6", slug: "tl", name: "TL", scope: "global", source: "core" },
]);

describe("the command menu", () => {
  it.each([
    ["/wr", 3, "wr"],
    ["/wr", 0, null],
    ["/wr more", 3, "wr"],
    ["/wr more", 5, null],
    ["/", 1, ""],
    ["hello /x", 8, null],
  ])("%j with the caret at %i -> %j", (text, caret, query) => {
    expect(menuQuery(text, caret)).toBe(query);
  });

  it.each([
    ["", "/"],
    ["/brief x", "/brief x"],
    ["hello", "/ hello"],
  ])("menu button on %j -> %j", (text, out) => expect(withMenuPrefix(text)).toBe(out));

  it("removes the command word and its white space on choosing", () => {
    expect(withoutCommandWord("/brie   the board")).toBe("the board");
  });

  it("ranks by slug equal, slug prefix, word prefix, containing; ties by recent order", () => {
    const sections = menuSections(cmds, ["6"], "tl", "global");
    expect(sections.map((s) => [s.heading, s.commands.map((c) => c.id)])).toEqual([["Across meetings", ["6", "1"]]]);
    const w = menuSections(cmds, ["3"], "w", "global");
    // "weekly" slug starts with w (1), "write-tldr" slug starts with w (1, listed later but not recent)
    expect(w[0].commands.map((c) => c.id)).toEqual(["3", "1"]);
  });

  it("without a query lists Recent, Yours and Made by Tev, in scope only", () => {
    expect(menuSections(cmds, ["4", "9"], "", "meeting").map((s) => [s.heading, s.commands.map((c) => c.id)])).toEqual([
      ["Recent", ["4"]],
      ["Made by Tev", ["2"]],
    ]);
  });
});

describe("sending composer text", () => {
  const global = { scope: "global" as const, meetingId: null };
  const meeting = { scope: "meeting" as const, meetingId: "m1" };
  it.each([
    ["plain text", "hello there", global, { kind: "message" }],
    ["slug in capitals runs with input", "/Write-TLDR  the launch ", global, { kind: "run", id: "1", input: "the launch" }],
    ["unknown slug is a message", "/nothing here", global, { kind: "message" }],
    ["invalid slug word is a message", "/a--b x", global, { kind: "message" }],
    ["meeting playbook in global scope attaches", "/follow-up now", global, { kind: "attach", id: "2", rest: "now" }],
    ["input required and none attaches", "/brief", meeting, { kind: "attach", id: "4", rest: "" }],
    ["input required and given runs", "/brief the board", meeting, { kind: "run", id: "4", input: "the board" }],
    ["missing apps attaches", "/notion-sync", global, { kind: "attach", id: "5", rest: "" }],
    ["too long input attaches", `/weekly ${"x".repeat(4001)}`, global, { kind: "attach", id: "3" }],
  ])("%s", (_name, text, context, expected) => {
    const out = readSentText(text, cmds, context);
    expect(out.kind).toBe(expected.kind);
    if ("id" in expected && (out.kind === "run" || out.kind === "attach")) expect(out.command.id).toBe(expected.id);
    if ("input" in expected && out.kind === "run") expect(out.input).toBe(expected.input);
    if ("rest" in expected && out.kind === "attach") expect(out.rest).toBe(expected.rest);
  });

  it("waits while the commands load", () => {
    expect(readSentText("/weekly", null, global).kind).toBe("wait");
  });

  it.each([
    [["Notion"], "Notion"],
    [["Notion", "Slack"], "Notion or Slack"],
    [["A", "B", "C"], "A, B or C"],
  ])("or-list %j", (items, out) => expect(orList(items)).toBe(out));
});

describe("small texts of Ask", () => {
  it.each([
    [{ name: "ada lovelace" }, "Ada"],
    [{ first_name: "grace", last_name: "Hopper" }, "Grace"],
    [{ email: "j.doe42@example.com" }, "J"],
    [{ email: "max_power+x@example.com" }, "Max"],
    [{ email: "1234@example.com" }, null],
    [{}, null],
  ])("first name of %j", (profile, name) => expect(firstName(profile)).toBe(name));

  it.each([
    [{ label: "Searched Slack", toolkit: "slack", status: "succeeded" }, "Searched Slack"],
    [{ label: " ", toolkit: "tev", status: "failed" }, "A step didn’t finish"],
    [{ label: null, toolkit: null, status: "started" }, "Used a tool"],
    [{ label: null, toolkit: "google_drive", status: "failed" }, "Couldn’t use Google Drive"],
    [{ label: null, toolkit: "my_crm-tool", status: "succeeded" }, "Used My crm tool"],
  ] as const)("tool label %j", (tool, label) => expect(toolLabel(tool)).toBe(label));

  it.each([
    ["", ["hello", "world"], "hello world"],
    ["Note:", ["hello ", "world"], "Note: hello world"],
    ["Note: ", [" a", "b"], "Note: a b"],
    ["x", [], "x"],
  ])("dictation over %j with %j", (before, pieces, out) => expect(dictatedText(before, pieces)).toBe(out));

  it("groups chats by day with Earlier last and filters by name", () => {
    const now = new Date(2026, 11, 15, 10);
    const entries = [
      { id: "a", name: "Launch plan", when: new Date(2026, 11, 15, 9).toISOString() },
      { id: "b", name: "Budget", when: new Date(2026, 11, 14, 9).toISOString() },
      { id: "c", name: "Hiring", when: null },
      { id: "d", name: "launch retro", when: new Date(2026, 11, 15, 8).toISOString() },
    ];
    expect(groupHistory(entries, "", now, "en-US").map((g) => [g.heading, g.chats.map((c) => c.id)])).toEqual([
      ["Today", ["a", "d"]],
      ["Yesterday", ["b"]],
      ["Earlier", ["c"]],
    ]);
    expect(groupHistory(entries, "  LAUNCH ", now, "en-US").flatMap((g) => g.chats.map((c) => c.id))).toEqual(["a", "d"]);
  });
});
