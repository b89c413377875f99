import { describe, expect, it } from "vitest";
import { summaryTemplateSchema } from "../../lib/api/readers";
import {
  createTemplateBody,
  firstErrorTarget,
  formFromTemplate,
  groupTemplates,
  matchesTemplate,
  newColumnError,
  newTemplateForm,
  templateSummaryLine,
  updateTemplateBody,
  validateTemplate,
  type SectionForm,
  type TemplateForm,
} from "./templates";

const section = (fields: Partial<SectionForm>): SectionForm => ({ key: fields.title ?? "k", title: "T", instruction: "I", format: "bullets", columns: [], ...fields });
const form = (fields: Partial<TemplateForm> = {}): TemplateForm => ({ ...newTemplateForm(), name: "Sales call", sections: [section({ key: "a" })], ...fields });

describe("template checks", () => {
  it.each<[string, Partial<TemplateForm>, unknown]>([
    ["a valid one", {}, { section: {} }],
    ["no name", { name: "  " }, { name: "Give the template a name." }],
    ["long description", { description: "d".repeat(501) }, { description: "Description must be 500 characters or fewer." }],
    ["raw without instructions", { mode: "raw", promptTemplate: " " }, { promptTemplate: "Add the instructions Tev should follow." }],
    ["raw too long", { mode: "raw", promptTemplate: "p".repeat(20001) }, { promptTemplate: "Instructions must be 20,000 characters or fewer." }],
    ["long meeting context", { globalInstructions: "g".repeat(2001) }, { globalInstructions: "Overall instructions must be 2,000 characters or fewer." }],
    ["long note title", { titleInstruction: "t".repeat(301) }, { titleInstruction: "Title guidance must be 300 characters or fewer." }],
    ["no sections", { sections: [] }, { sections: "Add at least one section." }],
    ["21 sections", { sections: Array.from({ length: 21 }, (_, i) => section({ key: `s${i}`, title: `S${i}` })) }, { sections: "Use at most 20 sections." }],
  ])("%s", (_name, fields, expected) => {
    expect(validateTemplate(form(fields), "en-US")).toMatchObject(expected as object);
  });

  it("refuses titles that differ only by case and spaces, on both sections", () => {
    const e = validateTemplate(form({ sections: [section({ key: "a", title: "Decisions" }), section({ key: "b", title: "decisions " })] }), "en-US");
    expect(e.section).toEqual({ a: { title: "Each section needs a unique title." }, b: { title: "Each section needs a unique title." } });
  });

  it.each<[string, Partial<SectionForm>, Record<string, string> | undefined]>([
    ["blank title and instruction", { title: " ", instruction: "" }, { title: "Give this section a title.", instruction: "Describe what this section should contain." }],
    ["long title", { title: "x".repeat(81) }, { title: "Section titles must be 80 characters or fewer." }],
    ["long instruction", { instruction: "x".repeat(1001) }, { instruction: "Instructions must be 1,000 characters or fewer." }],
    ["a table with one column", { format: "table", columns: ["Owner"] }, { columns: "Add at least 2 columns." }],
    ["a table with nine columns", { format: "table", columns: "abcdefghi".split("") }, { columns: "Use at most 8 columns." }],
    ["a column with a bar", { format: "table", columns: ["Owner", "A|B"] }, { columns: 'Column names cannot contain "|" or line breaks.' }],
    ["a column too long", { format: "table", columns: ["Owner", "x".repeat(41)] }, { columns: "Column names must be 1–40 characters." }],
    ["repeated columns", { format: "table", columns: ["Owner", " owner"] }, { columns: "Column names must be unique." }],
    ["columns of a list are ignored", { format: "bullets", columns: ["one"] }, undefined],
  ])("%s", (_name, fields, expected) => {
    expect(validateTemplate(form({ sections: [section({ key: "a", ...fields })] }), "en-US").section.a).toEqual(expected);
  });

  it.each([
    ["", ["A"], "Enter a column name."],
    ["a|b", ["A"], 'Column names cannot contain "|" or line breaks.'],
    ["x".repeat(41), ["A"], "Column names must be 40 characters or fewer."],
    [" owner ", ["Owner"], "That column already exists."],
    ["Due", "abcdefgh".split(""), "Use at most 8 columns."],
    ["Due", ["Owner"], null],
  ])("new column %j beside %j", (value, columns, expected) => {
    expect(newColumnError(value, columns, "en-US")).toBe(expected);
  });

  it("writes limits with the locale's digit grouping", () => {
    expect(validateTemplate(form({ mode: "raw", promptTemplate: "p".repeat(20001) }), "de-DE").promptTemplate).toBe(
      "Instructions must be 20.000 characters or fewer.",
    );
  });

  it("names the first field in error in the form's order", () => {
    const f = form({ sections: [section({ key: "a" }), section({ key: "b", title: "Other", instruction: "" })], titleInstruction: "" });
    expect(firstErrorTarget(f, validateTemplate(f))).toBe("b-instruction");
    const g = form({ name: "", description: "x".repeat(600) });
    expect(firstErrorTarget(g, validateTemplate(g))).toBe("name");
  });
});

describe("what a save sends", () => {
  it("creates a structured template without blanks or a mode, columns only for tables", () => {
    const body = createTemplateBody(
      form({
        name: " Sales ",
        description: " ",
        globalInstructions: " Context ",
        sections: [section({ key: "a", title: " Next ", instruction: " Steps ", format: "table", columns: [" Owner ", "Due"] }), section({ key: "b", columns: ["x"] })],
      }),
    );
    expect(body).toEqual({
      name: "Sales",
      isPublic: false,
      sections: [
        { title: "Next", instruction: "Steps", format: "table", columns: ["Owner", "Due"] },
        { title: "T", instruction: "I", format: "bullets" },
      ],
      globalInstructions: "Context",
    });
  });

  it("creates a free-text template with its instructions alone", () => {
    expect(createTemplateBody(form({ mode: "raw", promptTemplate: " Write it ", description: "D" }))).toEqual({
      name: "Sales call",
      description: "D",
      isPublic: false,
      promptTemplate: "Write it",
    });
  });

  const stored = summaryTemplateSchema.parse({
    id: "t1",
    name: "Sales",
    description: "Calls",
    globalInstructions: "Ctx",
    sections: [{ title: "A", instruction: "a", format: "bullets" }, { title: "B", instruction: "b", format: "odd" }],
  });

  it.each<[string, (f: TemplateForm) => TemplateForm, Record<string, unknown>]>([
    ["nothing", (f) => f, {}],
    ["name only", (f) => ({ ...f, name: "Sales 2" }), { name: "Sales 2" }],
    ["description cleared", (f) => ({ ...f, description: " " }), { description: null }],
    [
      "sections reordered",
      (f) => ({ ...f, sections: [f.sections[1], f.sections[0]] }),
      {
        sections: [
          { title: "B", instruction: "b", format: "bullets" },
          { title: "A", instruction: "a", format: "bullets" },
        ],
        globalInstructions: "Ctx",
        titleInstruction: null,
      },
    ],
    ["switched to free text", (f) => ({ ...f, mode: "raw", promptTemplate: "Do" }), { promptTemplate: "Do" }],
  ])("changing %s", (_name, change, expected) => {
    const start = formFromTemplate(stored);
    expect(updateTemplateBody(change(formFromTemplate(stored)), start)).toEqual(expected);
  });

  it("reads a template without a mode by whether it has sections, and an unknown format as bullets", () => {
    expect(formFromTemplate(stored).mode).toBe("structured");
    expect(formFromTemplate(stored).sections[1].format).toBe("bullets");
    expect(summaryTemplateSchema.parse({ id: "r", name: "R", promptTemplate: "x" }).mode).toBe("raw");
    expect(summaryTemplateSchema.parse({ id: "r", name: "R", mode: "raw", sections: [{ title: "A" }] }).mode).toBe("raw");
  });
});

describe("the template list", () => {
  const t = (fields: Record<string, unknown>) => summaryTemplateSchema.parse({ name: "x", ...fields });
  const all = [
    t({ id: "1", name: "Standup", isCore: true, displayGroup: "Team" }),
    t({ id: "2", name: "General", isCore: true, displayGroup: " Essentials " }),
    t({ id: "3", name: "Misc", isCore: true }),
    t({ id: "4", name: "Old", isCore: true, displayGroup: "Team", isActive: false }),
    t({ id: "5", name: "Mine", userId: "me", sections: [{ title: "A" }, { title: "B" }] }),
    t({ id: "6", name: "Theirs", userId: "them", isPublic: true, promptTemplate: "x" }),
    t({ id: "7", name: "Brief", isCore: true, displayGroup: "Account work" }),
  ];

  it("puts the person's own first, Essentials before other groups, Other last, shared at the end", () => {
    expect(groupTemplates(all, "me").map((g) => [g.label, g.templates.map((x) => x.id)])).toEqual([
      ["Your templates", ["5"]],
      ["Essentials", ["2"]],
      ["Account work", ["7"]],
      ["Team", ["1"]],
      ["Other", ["3"]],
      ["Shared by others", ["6"]],
    ]);
    expect(groupTemplates(all, "me", false).map((g) => g.label)).not.toContain("Shared by others");
  });

  it("matches every word against name, description and group together", () => {
    expect(matchesTemplate(all[0], "Team", "team STAND")).toBe(true);
    expect(matchesTemplate(all[0], "Team", "team sales")).toBe(false);
  });

  it("summarises a row by description, free text or its section count", () => {
    expect(templateSummaryLine(all[4])).toBe("2 sections");
    expect(templateSummaryLine(all[5])).toBe("Free-text format");
    expect(templateSummaryLine(t({ id: "8", sections: [{ title: "A" }], description: " Notes " }))).toBe("Notes");
  });
});
