// Files made from a meeting: their kinds and themes, phases, versions, and the texts shown.
import { z } from "zod";
import { ApiError, errorCode } from "../../../lib/api/errors";
import type { Artifact } from "../../../lib/api/readers";

export type FileKind = "slides" | "document" | "pdf_report" | "infographic" | "file";
export type ThemeId = "clay" | "sand" | "ink" | "slate";

interface KindInfo {
  format: string | null;
  label: string;
  noun: string;
  output: string;
}

export const KINDS: Record<FileKind, KindInfo> = {
  slides: { format: "pptx", label: "Slides", noun: "slides", output: "A deck, as .pptx" },
  document: { format: "docx", label: "Document", noun: "document", output: "An editable .docx" },
  pdf_report: { format: "pdf", label: "PDF report", noun: "report", output: "A designed .pdf" },
  infographic: { format: "png", label: "Infographic", noun: "infographic", output: "One page, as .png" },
  file: { format: null, label: "File", noun: "file", output: "A file" },
};

export interface Theme {
  id: ThemeId;
  name: string;
  dark: boolean;
  background: string;
  accent: string;
  text: string;
}

export const THEMES: Theme[] = [
  { id: "clay", name: "Clay", dark: false, background: "#FFFFFF", accent: "#C4693F", text: "#1A1C1F" },
  { id: "sand", name: "Sand", dark: false, background: "#FAF6EF", accent: "#B5562F", text: "#2A2420" },
  { id: "ink", name: "Ink", dark: true, background: "#181818", accent: "#E0B27A", text: "#F2EFEA" },
  { id: "slate", name: "Slate", dark: false, background: "#FFFFFF", accent: "#3B5B7A", text: "#1E293B" },
];

export function kindOf(file: Pick<Artifact, "skill" | "kind">): FileKind {
  if (file.skill) return file.skill;
  const byFormat = (Object.keys(KINDS) as FileKind[]).find((k) => KINDS[k].format !== null && KINDS[k].format === file.kind);
  return byFormat ?? "file";
}

export type Phase = "creating" | "ready" | "failed" | "gone" | "other";

export function phaseOf(status: string): Phase {
  switch (status) {
    case "queued":
    case "generating":
    case "rendering":
      return "creating";
    case "ready":
      return "ready";
    case "failed":
      return "failed";
    case "cancelled":
      return "gone";
    default:
      return "other";
  }
}

export interface CatalogSkill {
  id: Exclude<FileKind, "file">;
  name: string;
  description: string;
  defaultTheme: ThemeId;
}

const themeId = z.enum(["clay", "sand", "ink", "slate"]);
const colour = (fallback: string) =>
  z
    .unknown()
    .transform((v) => (typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v) ? v : fallback));

/** The catalog: invalid entries dropped, duplicates by id removed; built-in values without one. */
export function readCatalog(answer: { skills: unknown[]; themes: unknown[] } | null): { available: boolean; skills: CatalogSkill[]; themes: Theme[] } {
  if (!answer) {
    return {
      available: true,
      skills: (["slides", "document", "pdf_report", "infographic"] as const).map((id) => ({ id, name: KINDS[id].label, description: KINDS[id].output, defaultTheme: "clay" })),
      themes: THEMES,
    };
  }
  const skills: CatalogSkill[] = [];
  for (const raw of answer.skills) {
    const r = z
      .object({
        id: z.enum(["slides", "document", "pdf_report", "infographic"]),
        name: z.string().min(1),
        description: z.string().catch(""),
        default_theme: themeId.catch("clay"),
      })
      .safeParse(raw);
    if (r.success && !skills.some((s) => s.id === r.data.id)) {
      skills.push({ id: r.data.id, name: r.data.name, description: r.data.description, defaultTheme: r.data.default_theme });
    }
  }
  const themes: Theme[] = [];
  for (const raw of answer.themes) {
    const id = themeId.safeParse((raw as { id?: unknown } | null)?.id);
    if (!id.success || themes.some((t) => t.id === id.data)) continue;
    const builtIn = THEMES.find((t) => t.id === id.data)!;
    const r = z
      .object({
        name: z.string().min(1).catch(builtIn.name),
        dark: z.boolean().catch(builtIn.dark),
        background: colour(builtIn.background),
        accent: colour(builtIn.accent),
        text: colour(builtIn.text),
      })
      .safeParse(raw);
    if (r.success) themes.push({ id: id.data, ...r.data });
  }
  return { available: skills.length > 0, skills, themes: themes.length ? themes : THEMES };
}

/** A theme's name as the catalog gives it; the built-in name when the catalog leaves it out. */
export function themeName(id: ThemeId | null | undefined, catalogThemes: readonly Theme[]): string | null {
  if (!id) return null;
  return (catalogThemes.find((t) => t.id === id) ?? THEMES.find((t) => t.id === id))?.name ?? null;
}

/** The theme of a new file: the one the person last chose, else the playbook's, else the kind's default, else "clay". */
export function themeForNewFile(playbookTheme: ThemeId | null, chosen: ThemeId | null, kindDefault: ThemeId | null): ThemeId {
  return chosen ?? playbookTheme ?? kindDefault ?? "clay";
}

export interface FileGroup {
  rootId: string;
  versions: Artifact[]; // newest first
}

function time(value: string | null): number {
  const t = value ? Date.parse(value) : NaN;
  return Number.isNaN(t) ? -Infinity : t;
}

/** Versions grouped by their root, newest revision first; groups by their newest version's creation. */
export function groupVersions(files: Artifact[]): FileGroup[] {
  const groups = new Map<string, { versions: Artifact[]; order: number }>();
  files.forEach((file, order) => {
    const root = file.root_id ?? file.id;
    const group = groups.get(root);
    if (group) group.versions.push(file);
    else groups.set(root, { versions: [file], order });
  });
  const out = [...groups.entries()].map(([rootId, g]) => ({
    rootId,
    order: g.order,
    versions: [...g.versions].sort((a, b) => b.revision - a.revision || time(b.created_at) - time(a.created_at)),
  }));
  out.sort((a, b) => time(b.versions[0].created_at) - time(a.versions[0].created_at) || a.order - b.order);
  return out.map(({ rootId, versions }) => ({ rootId, versions }));
}

export function versionLabel(file: Pick<Artifact, "revision">, latest: boolean): string {
  return `Version ${Math.max(1, Math.floor(file.revision))}${latest ? " · Latest" : ""}`;
}

export function progressText(file: Pick<Artifact, "status" | "skill" | "kind">): string {
  const kind = kindOf(file);
  const noun = KINDS[kind].noun;
  switch (file.status) {
    case "queued":
      return "Getting started…";
    case "generating":
      return `Writing your ${noun}…`;
    case "rendering":
      if (kind === "slides") return "Designing your slides…";
      if (kind === "infographic") return "Drawing your infographic…";
      return `Laying out your ${noun}…`;
    default:
      return `Making your ${noun}…`;
  }
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${Math.max(0, Math.floor(bytes))} B`;
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.floor(bytes / 1024))} KB`;
  const mb = bytes / (1024 * 1024);
  if (mb < 10) return `${mb.toFixed(1)} MB`;
  return `${Math.round(mb)} MB`;
}

export function pagesText(file: Pick<Artifact, "page_count" | "skill" | "kind">): string | null {
  const n = file.page_count;
  if (n === null || n < 1) return null;
  const kind = kindOf(file);
  if (kind === "slides") return n === 1 ? "1 slide" : `${n} slides`;
  if (kind === "document" || kind === "pdf_report") return n === 1 ? "1 page" : `${n} pages`;
  return null;
}

/** The facts line: label (when asked for), pages, theme and size (when asked for). */
export function factsLine(file: Artifact, themes: Theme[], options: { label?: boolean; size?: boolean } = {}): string {
  const parts: string[] = [];
  if (options.label) parts.push(KINDS[kindOf(file)].label);
  const pages = pagesText(file);
  if (pages) parts.push(pages);
  const theme = themes.find((t) => t.id === file.theme);
  if (theme) parts.push(theme.name);
  if (options.size !== false && file.size_bytes !== null) parts.push(sizeText(file.size_bytes));
  return parts.join(" · ");
}

export function altText(file: Pick<Artifact, "alt_text" | "title" | "skill" | "kind">): string {
  if (file.alt_text && file.alt_text.trim() !== "") return file.alt_text;
  const label = KINDS[kindOf(file)].label;
  return file.title.trim() !== "" ? `${label}: ${file.title}` : label;
}

const FAILURE_REASONS: Record<string, string> = {
  spec_invalid: "Tev couldn’t find enough in this meeting to fill it.",
  generation_failed: "Tev couldn’t write it this time.",
  render_failed: "The file couldn’t be put together.",
  upload_failed: "The file couldn’t be saved.",
  unsupported_script: "PDFs and images can’t show this meeting’s language yet. Slides or a document will work.",
  meeting_unavailable: "This meeting isn’t available any more.",
  timed_out: "It took too long, so Tev stopped.",
  disabled: "Creating files was switched off while it waited.",
  queue_unavailable: "Tev couldn’t start on it.",
  cancelled: "It was cancelled.",
};

export function failureTitle(file: Pick<Artifact, "skill" | "kind">): string {
  return `Couldn’t make your ${KINDS[kindOf(file)].noun}`;
}

export function failureReason(error: string | null): string {
  return (error && FAILURE_REASONS[error]) || "Something went wrong.";
}

export function canRetry(file: Pick<Artifact, "status" | "error">): boolean {
  return phaseOf(file.status) === "failed" && !["unsupported_script", "meeting_unavailable", "cancelled"].includes(file.error ?? "");
}

/** What a failed download, retry or delete shows; null when nothing is shown. */
export function actionErrorText(error: unknown, fallback: string): string | null {
  const code = errorCode(error);
  const status = error instanceof ApiError ? error.status : 0;
  const own = error instanceof Error && error.message.trim() !== "" ? error.message : null;
  if (status === 503 && code === "artifacts_unavailable") return null;
  if (code === "artifact_busy") return "You already have 3 files being made. Try again when one is ready.";
  if (code === "rate_limited" || status === 429) return "That’s a lot of tries in a row. Wait a moment, then try again.";
  if (code === "artifact_not_retryable") return own ?? "Trying again won’t help with this file.";
  if (code === "artifact_not_ready") return "That file isn’t ready yet.";
  if (status === 404) return "That file isn’t there any more.";
  return own ?? fallback;
}

/** The composer text that revising a file puts into Ask. */
export function reviseText(file: Pick<Artifact, "title" | "skill" | "kind">): string {
  const title = file.title.replace(/\s+/g, " ").trim() || "this file";
  return `Revise “${title}” (${KINDS[kindOf(file)].noun}): `;
}

export function deleteQuestion(file: Pick<Artifact, "title" | "status">, versions: number): { title: string; text: string; button: string } {
  const creating = phaseOf(file.status) === "creating";
  return {
    title: creating ? `Stop making “${file.title}”?` : `Delete “${file.title}”?`,
    text: versions > 1 ? "This version is deleted; the earlier ones stay. This can’t be undone." : "It will be removed from this note. This can’t be undone.",
    button: creating ? "Stop and delete" : "Delete",
  };
}
