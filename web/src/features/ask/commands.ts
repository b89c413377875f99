// Playbooks as "/" commands in the composer: the menu query, ranking, and what a sent text means.
import { z } from "zod";
import { listOf } from "../../lib/api/readers";

export const commandSchema = z.object({
  id: z.union([z.string().min(1), z.number().transform(String)]),
  slug: z.string().catch(""),
  name: z.string().catch(""),
  description: z.string().catch(""),
  scope: z.enum(["meeting", "global"]).catch("global"),
  source: z.enum(["core", "own"]).nullable().catch(null),
  inputRequired: z.boolean().catch(false),
  inputHint: z.string().nullable().catch(null),
  toolkits: listOf(z.string()),
  missingToolkits: listOf(z.string()),
  requiresToolkits: z.boolean().catch(false),
  skill: z.string().nullable().catch(null),
  /** A file playbook's own theme, when it has one. */
  skillOptions: z.object({ theme: z.enum(["clay", "sand", "ink", "slate"]).nullable().catch(null) }).nullable().catch(null),
  isActive: z.boolean().catch(true),
  isFeatured: z.boolean().catch(false),
  featuredRank: z.number().nullable().catch(null),
});
export type Command = z.output<typeof commandSchema>;
export const commandsOf = listOf(commandSchema);

export const MAX_RUN_INPUT = 4000;

const SLUG = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

/** A command word as the editor stores it: lower-case letters and digits in hyphen-joined groups. */
export function isValidSlug(word: string): boolean {
  return SLUG.test(word);
}

/**
 * The menu's query while the caret is inside the first word of a text that starts with "/";
 * null when the menu is closed.
 */
export function menuQuery(text: string, caret: number): string | null {
  if (!text.startsWith("/")) return null;
  const end = text.search(/\s/);
  const wordEnd = end < 0 ? text.length : end;
  if (caret < 1 || caret > wordEnd) return null;
  return text.slice(1, wordEnd);
}

/** The menu button: "/" for empty text, unchanged when it starts with "/", else "/ " in front. */
export function withMenuPrefix(text: string): string {
  if (text === "") return "/";
  return text.startsWith("/") ? text : `/ ${text}`;
}

/** The text left after choosing a command: without the leading "/" word and its white space. */
export function withoutCommandWord(text: string): string {
  return text.startsWith("/") ? text.replace(/^\/\S*\s*/, "") : text;
}

export function inScope(command: Command, scope: "meeting" | "global"): boolean {
  return scope === "global" || command.scope === "meeting";
}

/** The playbooks offered as starters: the recently used runnable ones first, then the featured
 * ones (everywhere) or the meeting ones (on a meeting), at most `limit`. */
export function starterCommands(
  data: { commands: Command[]; recentIds: string[] } | undefined,
  scope: "meeting" | "global",
  limit: number,
): Command[] {
  if (!data) return [];
  const runnable = data.commands.filter((c) => inScope(c, scope) && c.isActive && c.missingToolkits.length === 0);
  const recent = data.recentIds.map((id) => runnable.find((c) => c.id === id)).filter((c): c is Command => !!c);
  const rest =
    scope === "global"
      ? runnable.filter((c) => c.isFeatured).sort((a, b) => (a.featuredRank ?? Infinity) - (b.featuredRank ?? Infinity))
      : runnable.filter((c) => c.scope === "meeting");
  return [...recent, ...rest.filter((c) => !recent.includes(c))].slice(0, limit);
}

function rank(command: Command, q: string): number | null {
  const slug = command.slug.toLowerCase();
  const name = command.name.toLowerCase();
  if (slug === q) return 0;
  if (slug.startsWith(q)) return 1;
  if (name.split(/\s+/).some((w) => w.startsWith(q))) return 2;
  if (slug.includes(q) || name.includes(q)) return 3;
  return null;
}

export interface MenuSection {
  heading: string | null;
  commands: Command[];
}

/** The menu's sections for a query, in scope. */
export function menuSections(all: Command[], recentIds: string[], query: string, scope: "meeting" | "global"): MenuSection[] {
  const commands = all.filter((c) => inScope(c, scope));
  const q = query.trim().toLowerCase();
  if (q === "") {
    const recent = recentIds.map((id) => commands.find((c) => c.id === id)).filter((c): c is Command => c !== undefined);
    const sections: MenuSection[] = [
      { heading: "Recent", commands: recent },
      { heading: "Yours", commands: commands.filter((c) => c.source === "own" && !recent.includes(c)) },
      { heading: "Made by Tev", commands: commands.filter((c) => c.source === "core" && !recent.includes(c)) },
    ];
    return sections.filter((s) => s.commands.length > 0);
  }
  const recentAt = (c: Command) => {
    const i = recentIds.indexOf(c.id);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const ranked = commands
    .map((c, order) => ({ c, order, r: rank(c, q) }))
    .filter((x): x is { c: Command; order: number; r: number } => x.r !== null)
    .sort((a, b) => a.r - b.r || recentAt(a.c) - recentAt(b.c) || a.order - b.order)
    .map((x) => x.c);
  if (scope === "meeting") return ranked.length ? [{ heading: null, commands: ranked }] : [];
  const sections: MenuSection[] = [
    { heading: "Across meetings", commands: ranked.filter((c) => c.scope === "global") },
    { heading: "For one meeting", commands: ranked.filter((c) => c.scope === "meeting") },
  ];
  return sections.filter((s) => s.commands.length > 0);
}

/** Why a playbook cannot run yet with this input, or null when it can. */
export function runBlocker(
  command: Command,
  input: string,
  context: { scope: "meeting" | "global"; meetingId: string | null },
): { kind: "meeting" | "apps" | "too-long" | "input"; text: string } | null {
  const trimmed = input.trim();
  if (command.scope === "meeting" && context.meetingId === null) return { kind: "meeting", text: "" };
  if (command.missingToolkits.length > 0) {
    return { kind: "apps", text: `Connect ${orList(command.missingToolkits.map(displayToolkit))} to run this playbook.` };
  }
  if (trimmed.length > MAX_RUN_INPUT) return { kind: "too-long", text: "Keep your input to 4,000 characters or fewer." };
  if (command.inputRequired && trimmed === "") {
    const hint = command.inputHint?.trim();
    return { kind: "input", text: `Add a few words to run ${command.name}.${hint ? ` ${hint}` : ""}` };
  }
  return null;
}

const TOOLKITS: Record<string, string> = {
  google_calendar: "Google Calendar",
  outlook_calendar: "Outlook Calendar",
  notion: "Notion",
  slack: "Slack",
  asana: "Asana",
  linear: "Linear",
  google_drive: "Google Drive",
};

export function displayToolkit(toolkit: string): string {
  if (TOOLKITS[toolkit]) return TOOLKITS[toolkit];
  const words = toolkit.replace(/[_-]/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** "A", "A or B", "A, B or C". */
export function orList(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} or ${items[items.length - 1]}`;
}

export type SentText =
  | { kind: "message"; text: string }
  | { kind: "wait" }
  | { kind: "attach"; command: Command; rest: string }
  | { kind: "run"; command: Command; input: string };

/**
 * What sending composer text without a chip does: "/word rest" with the word a command in scope
 * runs it (or attaches it when it cannot run yet); anything else is a plain message.
 */
export function readSentText(
  text: string,
  commands: Command[] | null,
  context: { scope: "meeting" | "global"; meetingId: string | null },
): SentText {
  const m = /^\/(\S+)(?:\s+([\s\S]*))?$/.exec(text.trim());
  if (!m) return { kind: "message", text };
  const word = m[1].toLowerCase();
  if (!isValidSlug(word)) return { kind: "message", text };
  if (commands === null) return { kind: "wait" };
  const command = commands.find((c) => c.slug.toLowerCase() === word && inScope(c, context.scope));
  if (!command) return { kind: "message", text };
  const rest = (m[2] ?? "").trim();
  if (runBlocker(command, rest, context)) return { kind: "attach", command, rest };
  return { kind: "run", command, input: rest };
}

/** The composer's placeholder with a chip attached. */
export function chipPlaceholder(command: Command): string {
  if (command.inputHint && command.inputHint.trim() !== "") return command.inputHint;
  return command.inputRequired ? "Add a few words for this playbook" : "Add details (optional)";
}
