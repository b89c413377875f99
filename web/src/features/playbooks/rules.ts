// Playbook rules the screens share: command words, usage counts, the editor's checks, what is
// sent on save, and the library's search and sections.
import type { Playbook } from "../../lib/api/readers";

export type Scope = "meeting" | "global";
export type Category = "after_meeting" | "create" | "across_meetings" | "before_meeting" | "with_apps";
export type FileKind = "slides" | "document" | "pdf_report" | "infographic";
export type ThemeId = "clay" | "sand" | "ink" | "slate";

export const CATEGORY_LABELS: Record<Category, string> = {
  after_meeting: "After a meeting",
  create: "Create",
  across_meetings: "Across meetings",
  before_meeting: "Before a meeting",
  with_apps: "With your apps",
};
export const CATEGORY_ORDER: Category[] = ["after_meeting", "create", "across_meetings", "before_meeting", "with_apps"];

const CATEGORY_SCOPES: Record<Category, Scope[]> = {
  after_meeting: ["meeting"],
  create: ["meeting"],
  across_meetings: ["global"],
  before_meeting: ["global"],
  with_apps: ["meeting", "global"],
};

export function categoryAllows(category: Category, scope: Scope): boolean {
  return CATEGORY_SCOPES[category].includes(scope);
}

export function defaultCategory(scope: Scope): Category {
  return scope === "meeting" ? "after_meeting" : "across_meetings";
}

/** The category after the scope changed: kept when it allows the new scope. */
export function categoryForScope(category: Category, scope: Scope): Category {
  return categoryAllows(category, scope) ? category : defaultCategory(scope);
}

/** The command word made from a name when the command field is left empty. */
export function commandFromName(name: string): string {
  const word = name
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/['’]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40)
    .replace(/-+$/, "");
  return word.length < 2 ? "playbook" : word;
}

/** A typed command: trimmed, without leading "/", lower-cased. */
export function typedCommand(value: string): string {
  return value.trim().replace(/^\/+/, "").toLowerCase();
}

/** A usage count as shown: "950", "1.9k", "12k", "3.4M"; null below 1. */
export function usageCount(count: number): string | null {
  if (!Number.isFinite(count) || count < 1) return null;
  const whole = Math.floor(count);
  if (whole < 1000) return String(whole);
  const [value, unit] = whole < 1_000_000 ? [whole / 1000, "k"] : [whole / 1_000_000, "M"];
  if (value < 10) return `${Math.floor(value * 10) / 10}${unit}`;
  return `${Math.floor(value)}${unit}`;
}

export interface PlaybookForm {
  name: string;
  description: string;
  prompt: string;
  scope: Scope;
  category: Category;
  slug: string;
  contextMode: "auto" | "recent_meetings";
  lookbackDays: string;
  includeActionItems: boolean;
  outputFormat: "document" | "cards";
  toolkits: string[];
  requiresToolkits: boolean;
  inputHint: string;
  inputRequired: boolean;
  skill: FileKind | null;
  theme: ThemeId | null;
}

export function emptyForm(): PlaybookForm {
  return {
    name: "",
    description: "",
    prompt: "",
    scope: "global",
    category: "across_meetings",
    slug: "",
    contextMode: "auto",
    lookbackDays: "7",
    includeActionItems: false,
    outputFormat: "document",
    toolkits: [],
    requiresToolkits: false,
    inputHint: "",
    inputRequired: false,
    skill: null,
    theme: null,
  };
}

export function formFrom(p: Playbook): PlaybookForm {
  const skill = (["slides", "document", "pdf_report", "infographic"] as const).find((k) => k === p.skill) ?? null;
  return {
    name: p.name,
    description: p.description,
    prompt: p.prompt,
    scope: skill ? "meeting" : p.scope,
    category: skill ? "create" : p.category,
    slug: p.slug,
    contextMode: p.contextMode,
    lookbackDays: String(p.lookbackDays ?? 7),
    includeActionItems: p.includeActionItems,
    outputFormat: p.outputFormat,
    toolkits: p.toolkits,
    requiresToolkits: p.requiresToolkits,
    inputHint: p.inputHint ?? "",
    inputRequired: p.inputRequired,
    skill,
    theme: p.skillOptions?.theme ?? null,
  };
}

export type FieldErrors = Partial<Record<"name" | "prompt" | "description" | "slug" | "lookbackDays" | "inputHint", string>>;

/** The editor's checks on the trimmed fields; each failure belongs to its field. */
export function checkForm(form: PlaybookForm): FieldErrors {
  const errors: FieldErrors = {};
  const name = form.name.trim();
  const prompt = form.prompt.trim();
  const slug = typedCommand(form.slug);
  if (name === "") errors.name = "Give the playbook a name.";
  else if (name.length > 60) errors.name = "Name must be 60 characters or fewer.";
  if (prompt === "") errors.prompt = "Write the prompt Tev should follow.";
  else if (prompt.length > 8000) errors.prompt = "Prompt must be 8,000 characters or fewer.";
  if (form.description.trim().length > 280) errors.description = "Description must be 280 characters or fewer.";
  if (slug !== "") {
    if (slug.length < 2 || slug.length > 40) errors.slug = "Commands must be 2–40 characters.";
    else if (!/^[a-z0-9]+(?:-[a-z0-9]+)*$/.test(slug)) errors.slug = "Use lowercase letters, numbers and single dashes, like write-tldr.";
  }
  if (form.scope === "global" && form.contextMode === "recent_meetings" && form.skill === null) {
    const days = form.lookbackDays.trim();
    const n = Number(days);
    if (!/^\d+$/.test(days) || n < 1 || n > 90) errors.lookbackDays = "Choose between 1 and 90 days.";
  }
  if (form.inputHint.trim().length > 120) errors.inputHint = "Input hint must be 120 characters or fewer.";
  return errors;
}

/** The fields sent for a playbook, as they are stored. */
export function payload(form: PlaybookForm): Record<string, unknown> {
  const file = form.skill !== null;
  const scope: Scope = file ? "meeting" : form.scope;
  const contextMode = scope === "global" ? form.contextMode : "auto";
  const toolkits = file ? [] : [...new Set(form.toolkits)];
  const out: Record<string, unknown> = {
    name: form.name.trim(),
    description: form.description.trim(),
    prompt: form.prompt.trim(),
    scope,
    category: file ? "create" : categoryForScope(form.category, scope),
    slug: typedCommand(form.slug) || commandFromName(form.name),
    contextMode,
    includeActionItems: form.includeActionItems,
    outputFormat: form.outputFormat,
    toolkits,
    inputHint: form.inputHint.trim(),
    inputRequired: form.inputRequired,
  };
  if (contextMode === "recent_meetings") out.lookbackDays = Number(form.lookbackDays.trim());
  if (toolkits.length > 0) out.requiresToolkits = form.requiresToolkits;
  if (file) {
    out.skill = form.skill;
    out.skillOptions = form.theme ? { theme: form.theme } : {};
  }
  return out;
}

/** The body of a new playbook: empty description, command and input hint are left out. */
export function createBody(form: PlaybookForm): Record<string, unknown> {
  const out = payload(form);
  for (const key of ["description", "slug", "inputHint"]) if (out[key] === "") delete out[key];
  return out;
}

function sameValue(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) {
    const x = [...a].map(String).sort();
    const y = [...b].map(String).sort();
    return x.length === y.length && x.every((v, i) => v === y[i]);
  }
  if (a !== null && b !== null && typeof a === "object" && typeof b === "object") return JSON.stringify(a) === JSON.stringify(b);
  return a === b;
}

/** An update: only the fields that differ from the stored playbook (apps compared sorted). */
export function changedFields(stored: Playbook, form: PlaybookForm): Record<string, unknown> {
  const next = payload(form);
  const before = payload(formFrom(stored));
  // What the service holds, where the stored record tells it apart from the form's reading.
  before.slug = stored.slug;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) {
    if (!sameValue(value, before[key])) out[key] = value;
  }
  return out;
}

/** Whether the form differs from what it started from (for the unsaved-changes question). */
export function formChanged(initial: PlaybookForm, form: PlaybookForm): boolean {
  return JSON.stringify(initial) !== JSON.stringify(form);
}

/** The library's search: every word (leading "/" removed) occurs in name, description, command or category. */
export function matchesSearch(p: Pick<Playbook, "name" | "description" | "slug" | "category">, query: string): boolean {
  const words = query
    .trim()
    .replace(/^\/+/, "")
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean);
  if (words.length === 0) return true;
  const hay = [p.name, p.description, p.slug, CATEGORY_LABELS[p.category as Category] ?? ""].join(" ").toLowerCase();
  return words.every((w) => hay.includes(w));
}

/** Discover: "Featured" first by rank (unranked last), then one section per category. */
export function discoverSections(list: Playbook[]): Array<{ key: string; heading: string; playbooks: Playbook[] }> {
  const featured = list
    .map((p, i) => ({ p, i }))
    .filter((x) => x.p.isFeatured)
    .sort((a, b) => (a.p.featuredRank ?? Infinity) - (b.p.featuredRank ?? Infinity) || a.i - b.i)
    .map((x) => x.p);
  const sections = [{ key: "featured", heading: "Featured", playbooks: featured }];
  for (const category of CATEGORY_ORDER) {
    sections.push({ key: category, heading: CATEGORY_LABELS[category], playbooks: list.filter((p) => p.category === category) });
  }
  return sections.filter((s) => s.playbooks.length > 0);
}

export const FILE_KIND_DESCRIPTIONS: Record<FileKind, string> = {
  slides: "slides",
  document: "a document",
  pdf_report: "a PDF report",
  infographic: "an infographic",
};

/** "How it runs" lines of a playbook's page. */
export function howItRuns(p: Pick<Playbook, "scope" | "contextMode" | "lookbackDays" | "includeActionItems" | "skill">, themeName?: string | null): string[] {
  const kind = p.skill as FileKind | null;
  if (kind && FILE_KIND_DESCRIPTIONS[kind]) {
    return [
      `Makes ${FILE_KIND_DESCRIPTIONS[kind]} from one meeting at a time${themeName ? `, in the ${themeName} theme` : ""}.`,
      "Reads the whole meeting: its notes, to-dos and transcript.",
    ];
  }
  const lines: string[] = [];
  if (p.scope === "meeting") lines.push("Runs on one meeting at a time.");
  else if (p.contextMode === "recent_meetings") {
    const days = p.lookbackDays ?? 7;
    lines.push(days === 1 ? "Reads your meetings from the last day." : `Reads your meetings from the last ${days} days.`);
  } else lines.push("Looks across your meetings for what it needs.");
  if (p.includeActionItems) lines.push("Includes the to-dos Tev is tracking for you.");
  return lines;
}

/** A link copied for other people: the public web address without a trailing "/", then the path. */
export function playbookLink(webAddress: string, target: { token: string } | { id: string }): string {
  const base = webAddress.replace(/\/+$/, "");
  return "token" in target ? `${base}/playbooks/shared/${target.token}` : `${base}/playbooks/${target.id}`;
}

export function isUuid(value: string): boolean {
  return /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(value);
}
