// Validation of the routes' search parameters: a parameter that fails is dropped, never an error.
import { isCalendarDate } from "../lib/api/readers";
import type { PlaybooksSearch } from "../features/playbooks/PlaybookScreens";
import type { TasksSearch } from "../features/tasks/search";
import { TODO_KINDS } from "../features/todos/todos";
import type { TodosSearch } from "../features/todos/TodosScreen";

type Search = Record<string, unknown>;

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** The named text parameters that are texts. */
export function pickTexts<K extends string>(search: Search, keys: readonly K[]): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const key of keys) {
    const v = text(search[key]);
    if (v !== undefined) out[key] = v;
  }
  return out;
}

/** A text or number of 1 to 200 characters after trimming. */
export function shortParam(value: unknown): string | undefined {
  const v = typeof value === "number" && Number.isFinite(value) ? String(value) : text(value)?.trim();
  return v !== undefined && v.length >= 1 && v.length <= 200 ? v : undefined;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return allowed.includes(value as T) ? (value as T) : undefined;
}

export function homeSearch(s: Search): { recap?: string } {
  return isCalendarDate(s.recap) ? { recap: s.recap } : {};
}

export function todosSearch(s: Search): TodosSearch {
  const out: TodosSearch = {};
  const category = oneOf(s.category, TODO_KINDS);
  if (category) out.category = category;
  if (s.group === "added") out.group = "added";
  return out;
}

export function playbooksSearch(s: Search): PlaybooksSearch {
  const out: PlaybooksSearch = {};
  const tab = oneOf(s.tab, ["discover", "mine"] as const);
  if (tab) out.tab = tab;
  // A category narrows only the "discover" tab.
  if ((tab ?? "discover") === "discover" && typeof s.category === "string") out.category = s.category;
  if (typeof s.q === "string") out.q = s.q;
  const layout = oneOf(s.layout, ["list", "grid"] as const);
  if (layout) out.layout = layout;
  return out;
}

export function tasksSearch(s: Search): TasksSearch {
  const out: TasksSearch = {};
  const view = oneOf(s.view, ["upcoming", "all"] as const);
  if (view) out.view = view;
  const filter = oneOf(s.filter, ["active", "paused", "completed"] as const);
  if (filter) out.filter = filter;
  const suggestion = shortParam(s.suggestion);
  if (suggestion) out.suggestion = suggestion;
  const run = shortParam(s.run);
  if (run) out.run = run;
  return out;
}

/** Parameters the folder screens no longer take and remove from the address. */
export const RETIRED_FOLDER_PARAMS = ["tags", "match"] as const;

export function hasRetiredFolderParams(s: Search): boolean {
  return RETIRED_FOLDER_PARAMS.some((k) => k in s);
}
