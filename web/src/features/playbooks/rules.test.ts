// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { ApiError } from "../../lib/api/errors";
import { playbookSchema } from "../../lib/api/readers";
import {
  categoryForScope,
  changedFields,
  checkForm,
  commandFromName,
  createBody,
  discoverSections,
  emptyForm,
  formFrom,
  howItRuns,
  matchesSearch,
  playbookLink,
  typedCommand,
  usageCount,
  type PlaybookForm,
} from "./rules";
import { testBody, testFailure } from "./testRun";

describe("command words", () => {
  it.each([
    ["Café’s weekly recap!", "cafes-weekly-recap"],
    ["Élan d'été résumé", "elan-dete-resume"],
    ["!!! ???", "playbook"],
    ["a", "playbook"],
    ["ﬁle  notes", "file-notes"],
    [`${"word ".repeat(12)}`, "word-word-word-word-word-word-word-word"],
  ])("from the name %j -> %j", (name, slug) => expect(commandFromName(name)).toBe(slug));

  it.each([
    [" /Write-TLDR ", "write-tldr"],
    ["//x", "x"],
  ])("typed %j -> %j", (typed, out) => expect(typedCommand(typed)).toBe(out));
});

describe("usage counts", () => {
  it.each([
    [0, null],
    [0.5, null],
    [1, "1"],
    [999, "999"],
    [1000, "1k"],
    [1950, "1.9k"],
    [9999, "9.9k"],
    [12_500, "12k"],
    [999_999, "999k"],
    [1_250_000, "1.2M"],
    [15_900_000, "15M"],
  ])("%d -> %j", (n, shown) => expect(usageCount(n)).toBe(shown));
});

const form = (changes: Partial<PlaybookForm>): PlaybookForm => ({ ...emptyForm(), name: "Weekly", prompt: "Sum up the week.", ...changes });

describe("the editor's checks", () => {
  it.each([
    [{ name: "  " }, { name: "Give the playbook a name." }],
    [{ name: "x".repeat(61) }, { name: "Name must be 60 characters or fewer." }],
    [{ prompt: "" }, { prompt: "Write the prompt Tev should follow." }],
    [{ prompt: "p".repeat(8001) }, { prompt: "Prompt must be 8,000 characters or fewer." }],
    [{ description: "d".repeat(281) }, { description: "Description must be 280 characters or fewer." }],
    [{ slug: "a" }, { slug: "Commands must be 2–40 characters." }],
    [{ slug: "write--tldr" }, { slug: "Use lowercase letters, numbers and single dashes, like write-tldr." }],
    [{ slug: "-tldr" }, { slug: "Use lowercase letters, numbers and single dashes, like write-tldr." }],
    [{ slug: "/Write-TLDR" }, {}],
    [{ contextMode: "recent_meetings", lookbackDays: "0" }, { lookbackDays: "Choose between 1 and 90 days." }],
    [{ contextMode: "recent_meetings", lookbackDays: "7.5" }, { lookbackDays: "Choose between 1 and 90 days." }],
    [{ contextMode: "recent_meetings", lookbackDays: "90" }, {}],
    [{ contextMode: "auto", lookbackDays: "0" }, {}],
    [{ inputHint: "h".repeat(121) }, { inputHint: "Input hint must be 120 characters or fewer." }],
    [{ name: "  Weekly  ", prompt: `  ${"p".repeat(8000)}  ` }, {}],
  ] as Array<[Partial<PlaybookForm>, object]>)("%j", (changes, errors) => expect(checkForm(form(changes))).toEqual(errors));
});

describe("what is sent", () => {
  it.each([
    ["after_meeting", "global", "across_meetings"],
    ["with_apps", "global", "with_apps"],
    ["with_apps", "meeting", "with_apps"],
    ["before_meeting", "meeting", "after_meeting"],
  ] as const)("%s switched to %s keeps or resets its category", (from, scope, to) => expect(categoryForScope(from, scope)).toBe(to));

  it("a new playbook leaves out empty texts and sends the command made from the name", () => {
    const body = createBody(form({ name: "  Weekly recap ", slug: "", toolkits: ["slack", "slack"], requiresToolkits: true }));
    expect(body).toEqual({
      name: "Weekly recap",
      prompt: "Sum up the week.",
      scope: "global",
      category: "across_meetings",
      slug: "weekly-recap",
      contextMode: "auto",
      includeActionItems: false,
      outputFormat: "document",
      toolkits: ["slack"],
      requiresToolkits: true,
      inputRequired: false,
    });
  });

  it("a file playbook is a meeting playbook that creates, without apps or context", () => {
    const body = createBody(form({ scope: "global", contextMode: "recent_meetings", toolkits: ["slack"], skill: "slides", theme: null }));
    expect(body).toMatchObject({ scope: "meeting", category: "create", contextMode: "auto", toolkits: [], skill: "slides", skillOptions: {} });
    expect(body).not.toHaveProperty("lookbackDays");
    expect(createBody(form({ skill: "pdf_report", theme: "ink" })).skillOptions).toEqual({ theme: "ink" });
  });

  const stored = playbookSchema.parse({
    id: "p1",
    slug: "weekly",
    name: "Weekly",
    description: "",
    prompt: "Sum up the week.",
    scope: "global",
    category: "across_meetings",
    toolkits: ["slack", "notion"],
    requiresToolkits: true,
    contextMode: "recent_meetings",
    lookbackDays: 7,
  });

  it.each([
    ["only the prompt", { prompt: "Sum up the month." }, { prompt: "Sum up the month." }],
    ["apps in another order", { toolkits: ["notion", "slack"] }, {}],
    ["nothing", {}, {}],
    ["the look-back", { lookbackDays: "14" }, { lookbackDays: 14 }],
    ["the scope", { scope: "meeting" as const }, { scope: "meeting", category: "after_meeting", contextMode: "auto" }],
  ])("an update after changing %s", (_name, changes, sent) => {
    expect(changedFields(stored, { ...formFrom(stored), ...changes })).toEqual(sent);
  });
});

describe("the library", () => {
  const list = [
    { id: "a", name: "Recap", description: "Daily", slug: "recap", category: "after_meeting", isFeatured: true, featuredRank: 2 },
    { id: "b", name: "Deck", description: "Slides", slug: "deck", category: "create", skill: "slides", isFeatured: true, featuredRank: null },
    { id: "c", name: "Prep", description: "Before the call", slug: "prep", category: "before_meeting", isFeatured: true, featuredRank: 1 },
  ].map((p) => playbookSchema.parse(p));

  it("orders Featured by rank, unranked last, then categories in their order", () => {
    expect(discoverSections(list).map((s) => [s.heading, s.playbooks.map((p) => p.id)])).toEqual([
      ["Featured", ["c", "a", "b"]],
      ["After a meeting", ["a"]],
      ["Create", ["b"]],
      ["Before a meeting", ["c"]],
    ]);
  });

  it.each([
    ["/recap", ["a"]],
    ["before call", ["c"]],
    ["create", ["b"]],
    ["recap slides", []],
    ["", ["a", "b", "c"]],
  ])("search %j", (q, ids) => expect(list.filter((p) => matchesSearch(p, q)).map((p) => p.id)).toEqual(ids));

  it.each([
    [{ scope: "meeting", contextMode: "auto", lookbackDays: null, includeActionItems: false, skill: null }, ["Runs on one meeting at a time."]],
    [{ scope: "global", contextMode: "recent_meetings", lookbackDays: 1, includeActionItems: false, skill: null }, ["Reads your meetings from the last day."]],
    [
      { scope: "global", contextMode: "recent_meetings", lookbackDays: 14, includeActionItems: true, skill: null },
      ["Reads your meetings from the last 14 days.", "Includes the to-dos Tev is tracking for you."],
    ],
    [{ scope: "global", contextMode: "auto", lookbackDays: null, includeActionItems: false, skill: null }, ["Looks across your meetings for what it needs."]],
  ] as const)("how %j runs", (p, lines) => expect(howItRuns(p)).toEqual(lines));

  it("describes a file playbook with its theme", () => {
    expect(howItRuns({ scope: "meeting", contextMode: "auto", lookbackDays: null, includeActionItems: false, skill: "pdf_report" }, "Ink")[0]).toBe(
      "Makes a PDF report from one meeting at a time, in the Ink theme.",
    );
  });

  it("builds links without a doubled slash", () => {
    expect(playbookLink("https://app.example/", { token: "t1" })).toBe("https://app.example/playbooks/shared/t1");
    expect(playbookLink("https://app.example", { id: "p1" })).toBe("https://app.example/playbooks/p1");
  });
});

describe("test runs", () => {
  it("builds the body from the form", () => {
    const body = testBody(form({ scope: "meeting", category: "after_meeting", inputHint: " " }), {
      playbookId: "p1",
      meetingId: "m1",
      input: "  for the board ",
      timezone: "Europe/Berlin",
    });
    expect(body).toEqual({
      prompt: "Sum up the week.",
      scope: "meeting",
      name: "Weekly",
      description: "",
      playbookId: "p1",
      meetingId: "m1",
      input: "for the board",
      contextMode: "auto",
      includeActionItems: false,
      outputFormat: "document",
      toolkits: [],
      requiresToolkits: false,
      inputHint: null,
      inputRequired: false,
      timezone: "Europe/Berlin",
      stream_features: ["ping", "sources", "artifacts"],
    });
    expect(testBody(form({ name: "x".repeat(61) }), { input: "", timezone: "UTC" })).not.toHaveProperty("name");
  });

  const api = (status: number, message: string, code?: string) => new ApiError(message, status, undefined, code);
  it.each([
    [api(400, "", "playbook_apps_missing"), "Connect the apps this playbook needs, then try again.", "apps"],
    [api(409, "Not ready", "meeting_not_ready"), "Tev is still writing the notes for this meeting. Pick another meeting, or try again once they’re ready.", "meeting"],
    [api(400, "Needs input", "playbook_input_required"), "Needs input", "input"],
    [api(429, "slow down"), "You’ve run a lot of tests in a short time. Wait a minute, then try again.", null],
    [api(400, '"prompt" is too long'), "Tev couldn’t run this test with these settings. Check the playbook, then try again.", null],
    [api(500, ""), "Could not run the test. Check your connection and try again.", null],
    [new Error("socket closed"), "socket closed", null],
  ])("failure %#", (error, text, fix) => expect(testFailure(error)).toEqual({ text, fix }));
});
