// Summary templates: the editor's form, its checks, what a save sends, and the list's groups.
import type { SummaryTemplate } from "../../lib/api/readers";

export type SectionFormat = "paragraph" | "bullets" | "numbered" | "checklist" | "table" | "subsections";

export const SECTION_FORMATS: ReadonlyArray<{ value: SectionFormat; label: string; hint: string }> = [
  { value: "paragraph", label: "Paragraph", hint: "Short prose" },
  { value: "bullets", label: "Bullets", hint: "A bullet list" },
  { value: "numbered", label: "Numbered list", hint: "A numbered list" },
  { value: "checklist", label: "Checklist", hint: "Tick-box items" },
  { value: "table", label: "Table", hint: "Rows under the columns you choose" },
  { value: "subsections", label: "Sub-sections", hint: "One sub-heading per item" },
];

export interface SectionForm {
  /** Stable while the person reorders; never sent. */
  key: string;
  title: string;
  instruction: string;
  format: SectionFormat;
  columns: string[];
}

export interface TemplateForm {
  name: string;
  description: string;
  isPublic: boolean;
  mode: "structured" | "raw";
  globalInstructions: string;
  titleInstruction: string;
  sections: SectionForm[];
  promptTemplate: string;
}

let nextKey = 0;
export function sectionKey(): string {
  nextKey += 1;
  return `section-${nextKey}`;
}

export function emptySection(): SectionForm {
  return { key: sectionKey(), title: "", instruction: "", format: "bullets", columns: [] };
}

export function newTemplateForm(): TemplateForm {
  return {
    name: "",
    description: "",
    isPublic: false,
    mode: "structured",
    globalInstructions: "",
    titleInstruction: "",
    sections: [emptySection()],
    promptTemplate: "",
  };
}

/** A stored template in the editor. */
export function formFromTemplate(t: SummaryTemplate): TemplateForm {
  return {
    name: t.name,
    description: t.description ?? "",
    isPublic: t.isPublic,
    mode: t.mode,
    globalInstructions: t.globalInstructions ?? "",
    titleInstruction: t.titleInstruction ?? "",
    sections: t.sections.map((s) => ({ key: sectionKey(), title: s.title, instruction: s.instruction, format: s.format, columns: [...s.columns] })),
    promptTemplate: t.promptTemplate ?? "",
  };
}

// -- Checks ------------------------------------------------------------------------------------

/** A limit as the person's locale writes it ("20,000"). */
export function grouped(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(n);
}

const norm = (s: string) => s.trim().toLowerCase();
const BAD_COLUMN = /[|\r\n]/;
export const BAD_COLUMN_TEXT = 'Column names cannot contain "|" or line breaks.';

export interface SectionErrors {
  title?: string;
  instruction?: string;
  columns?: string;
}

export interface TemplateErrors {
  name?: string;
  description?: string;
  promptTemplate?: string;
  globalInstructions?: string;
  titleInstruction?: string;
  sections?: string;
  /** By section key. */
  section: Record<string, SectionErrors>;
}

export function hasErrors(e: TemplateErrors): boolean {
  return (
    e.name !== undefined ||
    e.description !== undefined ||
    e.promptTemplate !== undefined ||
    e.globalInstructions !== undefined ||
    e.titleInstruction !== undefined ||
    e.sections !== undefined ||
    Object.values(e.section).some((s) => Object.keys(s).length > 0)
  );
}

function columnsError(columns: readonly string[], locale?: string): string | undefined {
  const names = columns.map((c) => c.trim());
  if (names.length < 2) return "Add at least 2 columns.";
  if (names.length > 8) return `Use at most ${grouped(8, locale)} columns.`;
  if (names.some((c) => c.length < 1 || c.length > 40)) return "Column names must be 1–40 characters.";
  if (columns.some((c) => BAD_COLUMN.test(c))) return BAD_COLUMN_TEXT;
  if (new Set(names.map(norm)).size !== names.length) return "Column names must be unique.";
  return undefined;
}

export function validateTemplate(form: TemplateForm, locale?: string): TemplateErrors {
  const g = (n: number) => grouped(n, locale);
  const errors: TemplateErrors = { section: {} };
  const name = form.name.trim();
  if (name === "") errors.name = "Give the template a name.";
  else if (name.length > 255) errors.name = `Name must be ${g(255)} characters or fewer.`;
  if (form.description.trim().length > 500) errors.description = `Description must be ${g(500)} characters or fewer.`;
  if (form.mode === "raw") {
    const prompt = form.promptTemplate.trim();
    if (prompt === "") errors.promptTemplate = "Add the instructions Tev should follow.";
    else if (prompt.length > 20000) errors.promptTemplate = `Instructions must be ${g(20000)} characters or fewer.`;
    return errors;
  }
  if (form.globalInstructions.trim().length > 2000) errors.globalInstructions = `Overall instructions must be ${g(2000)} characters or fewer.`;
  if (form.titleInstruction.trim().length > 300) errors.titleInstruction = `Title guidance must be ${g(300)} characters or fewer.`;
  if (form.sections.length < 1) errors.sections = "Add at least one section.";
  else if (form.sections.length > 20) errors.sections = `Use at most ${g(20)} sections.`;
  const titles = form.sections.map((s) => norm(s.title));
  for (const s of form.sections) {
    const e: SectionErrors = {};
    const title = s.title.trim();
    if (title === "") e.title = "Give this section a title.";
    else if (title.length > 80) e.title = `Section titles must be ${g(80)} characters or fewer.`;
    else if (titles.filter((t) => t === norm(title)).length > 1) e.title = "Each section needs a unique title.";
    const instruction = s.instruction.trim();
    if (instruction === "") e.instruction = "Describe what this section should contain.";
    else if (instruction.length > 1000) e.instruction = `Instructions must be ${g(1000)} characters or fewer.`;
    if (s.format === "table") {
      const c = columnsError(s.columns, locale);
      if (c) e.columns = c;
    }
    if (Object.keys(e).length > 0) errors.section[s.key] = e;
  }
  return errors;
}

/** The check of the "New column name" field before a column is added; null when it may be added. */
export function newColumnError(value: string, columns: readonly string[], locale?: string): string | null {
  if (columns.length >= 8) return `Use at most ${grouped(8, locale)} columns.`;
  const name = value.trim();
  if (name === "") return "Enter a column name.";
  if (BAD_COLUMN.test(value.replace(/^[\r\n]+|[\r\n]+$/g, "")) || name.includes("|")) return BAD_COLUMN_TEXT;
  if (name.length > 40) return `Column names must be ${grouped(40, locale)} characters or fewer.`;
  if (columns.some((c) => norm(c) === norm(name))) return "That column already exists.";
  return null;
}

/** The first field in error, in the order the form shows them (an id the screen can focus). */
export function firstErrorTarget(form: TemplateForm, e: TemplateErrors): string | null {
  if (e.name) return "name";
  if (e.description) return "description";
  if (form.mode === "raw") return e.promptTemplate ? "promptTemplate" : null;
  if (e.globalInstructions) return "globalInstructions";
  if (e.titleInstruction) return "titleInstruction";
  if (e.sections) return "sections";
  for (const s of form.sections) {
    const se = e.section[s.key];
    if (!se) continue;
    if (se.title) return `${s.key}-title`;
    if (se.instruction) return `${s.key}-instruction`;
    if (se.columns) return `${s.key}-columns`;
  }
  return null;
}

// -- What a save sends -------------------------------------------------------------------------

function sectionsBody(sections: readonly SectionForm[]) {
  return sections.map((s) => ({
    title: s.title.trim(),
    instruction: s.instruction.trim(),
    format: s.format,
    ...(s.format === "table" ? { columns: s.columns.map((c) => c.trim()) } : {}),
  }));
}

export function createTemplateBody(form: TemplateForm): Record<string, unknown> {
  const body: Record<string, unknown> = { name: form.name.trim() };
  const description = form.description.trim();
  if (description !== "") body.description = description;
  body.isPublic = form.isPublic;
  if (form.mode === "raw") {
    body.promptTemplate = form.promptTemplate.trim();
    return body;
  }
  body.sections = sectionsBody(form.sections);
  if (form.globalInstructions.trim() !== "") body.globalInstructions = form.globalInstructions.trim();
  if (form.titleInstruction.trim() !== "") body.titleInstruction = form.titleInstruction.trim();
  return body;
}

/** Only what changed; the content fields of the new mode when the mode or the content changed. */
export function updateTemplateBody(form: TemplateForm, stored: TemplateForm): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  if (form.name.trim() !== stored.name.trim()) body.name = form.name.trim();
  const description = form.description.trim();
  if (description !== stored.description.trim()) body.description = description === "" ? null : description;
  if (form.isPublic !== stored.isPublic) body.isPublic = form.isPublic;
  const content = (f: TemplateForm) =>
    JSON.stringify(
      f.mode === "raw"
        ? { mode: "raw", promptTemplate: f.promptTemplate.trim() }
        : { mode: "structured", sections: sectionsBody(f.sections), g: f.globalInstructions.trim(), t: f.titleInstruction.trim() },
    );
  if (content(form) !== content(stored)) {
    if (form.mode === "raw") body.promptTemplate = form.promptTemplate.trim();
    else {
      body.sections = sectionsBody(form.sections);
      body.globalInstructions = form.globalInstructions.trim() === "" ? null : form.globalInstructions.trim();
      body.titleInstruction = form.titleInstruction.trim() === "" ? null : form.titleInstruction.trim();
    }
  }
  return body;
}

// -- The list ----------------------------------------------------------------------------------

export function isOwnTemplate(t: SummaryTemplate, personId: string | null): boolean {
  return !t.isCore && (t.isUser || (personId !== null && t.userId === personId));
}

export interface TemplateGroup {
  label: string;
  kind: "own" | "builtin" | "shared";
  templates: SummaryTemplate[];
}

/**
 * "Your templates" first (always, even empty), then the active built-in ones by display group
 * ("Essentials" first, "Other" last, the rest in locale order), then "Shared by others".
 */
export function groupTemplates(templates: readonly SummaryTemplate[], personId: string | null, includeShared = true): TemplateGroup[] {
  const own = templates.filter((t) => isOwnTemplate(t, personId));
  const builtIn = templates.filter((t) => t.isCore && t.isActive);
  const shared = templates.filter((t) => !t.isCore && !isOwnTemplate(t, personId) && t.isActive);
  const byGroup = new Map<string, SummaryTemplate[]>();
  for (const t of builtIn) {
    const group = (t.displayGroup ?? "").trim() || "Other";
    byGroup.set(group, [...(byGroup.get(group) ?? []), t]);
  }
  const rank = (g: string) => (g === "Essentials" ? 0 : g === "Other" ? 2 : 1);
  const names = [...byGroup.keys()].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
  const groups: TemplateGroup[] = [{ label: "Your templates", kind: "own", templates: own }];
  for (const name of names) groups.push({ label: name, kind: "builtin", templates: byGroup.get(name)! });
  if (includeShared && shared.length > 0) groups.push({ label: "Shared by others", kind: "shared", templates: shared });
  return groups;
}

/** Every word of the query must occur in the name, description or group together. */
export function matchesTemplate(t: SummaryTemplate, groupLabel: string, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== "");
  const hay = `${t.name} ${t.description ?? ""} ${groupLabel}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function templateSummaryLine(t: SummaryTemplate): string {
  const description = (t.description ?? "").trim();
  if (description !== "") return description;
  if (t.mode === "raw") return "Free-text format";
  return `${t.sections.length} ${t.sections.length === 1 ? "section" : "sections"}`;
}
