// The search parameters of "/ask": each one that fails its rule is dropped.

const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface AskSearch {
  folder?: string;
  playbook?: string;
  meeting?: string;
  run?: string;
  q?: string;
  send?: boolean;
  chat?: string;
  note?: string;
}

function textOf(value: unknown, min: number, max: number): string | undefined {
  const v = typeof value === "number" && Number.isFinite(value) ? String(value) : value;
  return typeof v === "string" && v.length >= min && v.length <= max ? v : undefined;
}

function boolOf(value: unknown): boolean | undefined {
  if (typeof value === "boolean") return value;
  if (value === "true" || value === "1") return true;
  if (value === "false" || value === "0") return false;
  return undefined;
}

export function readAskSearch(search: unknown): AskSearch {
  if (search === null || typeof search !== "object" || Array.isArray(search)) return {};
  const s = search as Record<string, unknown>;
  const out: AskSearch = {};
  const folder = textOf(s.folder, 1, Infinity);
  if (folder) out.folder = folder;
  for (const key of ["playbook", "meeting", "note"] as const) {
    if (typeof s[key] === "string" && GUID.test(s[key] as string)) out[key] = s[key] as string;
  }
  const run = textOf(s.run, 1, 40);
  if (run) out.run = run;
  const q = textOf(s.q, 1, 2000);
  if (q) out.q = q;
  const send = boolOf(s.send);
  if (send !== undefined) out.send = send;
  const chat = textOf(s.chat, 1, 64);
  if (chat) out.chat = chat;
  // The folder filter belongs to the global scope only.
  if (out.note) delete out.folder;
  return out;
}

/** Run tokens already used in this page's life: a link runs its playbook once. */
export const usedRunTokens = new Set<string>();
