// Developer access: API key lines and checks, the setup snippets for AI apps, and the data export.
import { ApiError, errorCode, messageOr } from "../../lib/api/errors";
import { API_KEY_SCOPES, type ApiKey, type DataExport } from "../../lib/api/readers";

export const MAX_API_KEYS = 10;

export const SCOPES: ReadonlyArray<{ value: (typeof API_KEY_SCOPES)[number]; label: string; hint: string }> = [
  { value: "meetings:read", label: "Read meetings", hint: "Titles, summaries and transcripts." },
  { value: "action_items:read", label: "Read to-dos", hint: "Your open and finished to-dos." },
  { value: "action_items:write", label: "Change to-dos", hint: "Add to-dos and mark them done." },
  { value: "templates:read", label: "Read templates", hint: "Your summary templates." },
  { value: "recaps:read", label: "Read daily recaps", hint: "The recap of each day." },
];

export const DEFAULT_SCOPES: string[] = SCOPES.filter((s) => s.value.endsWith(":read")).map((s) => s.value);

export function keyAccess(scopes: readonly string[]): string {
  if (scopes.length === 0) return "No access";
  return scopes.some((s) => s.endsWith(":write")) ? "Read and write" : "Read only";
}

function localDay(ms: number): number {
  const d = new Date(ms);
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
}

/** Short month and day, with the year when not this year. */
export function shortDate(ms: number, now: number): string {
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  return new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) }).format(new Date(ms));
}

export function lastUsedText(lastUsedAt: string | null, now: number): string {
  const t = lastUsedAt ? Date.parse(lastUsedAt) : NaN;
  if (Number.isNaN(t)) return "Never used";
  const days = localDay(now) - localDay(t);
  if (days <= 0) return "Used today";
  if (days === 1) return "Used yesterday";
  if (days < 30) return `Used ${days} days ago`;
  return `Used ${shortDate(t, now)}`;
}

/** "tev_ab12… · Read only · Used today · Created Dec 3" */
export function keyLine(key: ApiKey, now: number): string {
  const parts = [`${key.prefix}…`, keyAccess(key.scopes), lastUsedText(key.last_used_at, now)];
  const created = key.created_at ? Date.parse(key.created_at) : NaN;
  if (!Number.isNaN(created)) parts.push(`Created ${shortDate(created, now)}`);
  return parts.join(" · ");
}

export interface KeyFormErrors {
  name?: string;
  scopes?: string;
}

export function validateKeyForm(name: string, scopes: readonly string[]): KeyFormErrors {
  const errors: KeyFormErrors = {};
  const trimmed = name.trim();
  if (trimmed === "") errors.name = "Give the key a name so you can tell it from the others.";
  else if (trimmed.length > 60) errors.name = "Keep the name to 60 characters.";
  if (scopes.length === 0) errors.scopes = "Pick at least one permission.";
  return errors;
}

/** The ticked scopes in the order of the scope list. */
export function orderedScopes(ticked: readonly string[]): string[] {
  return SCOPES.map((s) => s.value).filter((v) => ticked.includes(v));
}

export function createKeyErrorText(error: unknown): string {
  const code = errorCode(error);
  if (code === "api_key_limit_reached") return "You have 10 keys, the most an account can hold. Revoke one you no longer use, then try again.";
  if (code === "api_keys_disabled") return "API keys aren’t available right now.";
  if (error instanceof ApiError && error.status === 429) return "Too many tries. Wait a moment and try again.";
  return messageOr(error, "Could not create the key. Try again.");
}

// -- Setup for AI apps -------------------------------------------------------------------------

export const KEY_PLACEHOLDER = "<your key>";

/** The MCP server's address, or "" when the API address is not configured. */
export function mcpServerUrl(apiBase: string): string {
  const base = apiBase.trim().replace(/\/+$/, "");
  return base === "" ? "" : `${base}/v1/mcp`;
}

/** A key of this service: the product's prefix, "_", then letters, digits, "_" and "-". */
export function looksLikeTevKey(key: unknown): key is string {
  return typeof key === "string" && /^tev_[A-Za-z0-9_-]+$/.test(key);
}

export function snippetKey(newKey: string | null): string {
  return looksLikeTevKey(newKey) ? newKey : KEY_PLACEHOLDER;
}

export type AiApp = "cursor" | "claude_desktop" | "claude_code";

export const AI_APPS: ReadonlyArray<{ value: AiApp; label: string; where: string }> = [
  { value: "cursor", label: "Cursor", where: "Add to ~/.cursor/mcp.json" },
  { value: "claude_desktop", label: "Claude Desktop", where: "Add to claude_desktop_config.json" },
  { value: "claude_code", label: "Claude Code", where: "Run in a terminal" },
];

export function setupSnippet(app: AiApp, server: string, key: string): string {
  switch (app) {
    case "cursor":
      return JSON.stringify({ mcpServers: { tev: { url: server, headers: { Authorization: `Bearer ${key}` } } } }, null, 2);
    case "claude_desktop":
      return JSON.stringify(
        {
          mcpServers: {
            tev: {
              command: "npx",
              args: ["-y", "mcp-remote", server, "--header", "Authorization: Bearer ${TEV_API_KEY}"],
              env: { TEV_API_KEY: key },
            },
          },
        },
        null,
        2,
      );
    case "claude_code":
      return `claude mcp add --transport http tev ${server} --header "Authorization: Bearer ${key}"`;
  }
}

// -- Data export -------------------------------------------------------------------------------

/** B under 1024, else KB, MB or GB, with one decimal under 10. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${Math.max(0, Math.round(bytes))} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function exportLine(current: DataExport | null, now: number): string {
  if (current === null) {
    return "Everything in your account (conversations, transcripts, notes, to-dos) as one file. Ready in a few minutes. Up to 3 exports a day.";
  }
  switch (current.status) {
    case "queued":
    case "running":
      return "Preparing your export. This can take a few minutes, and you can leave this page.";
    case "ready": {
      const parts = ["Your export is ready"];
      if (current.size_bytes !== null) parts.push(formatSize(current.size_bytes));
      const expires = current.expires_at ? Date.parse(current.expires_at) : NaN;
      if (!Number.isNaN(expires)) parts.push(`available until ${shortDate(expires, now)}`);
      return parts.join(" · ");
    }
    case "expired":
      return "Your last export has expired. Start a new one to download it again.";
    case "failed":
      return current.error && current.error.trim() !== "" ? `The export failed: ${current.error}` : "The export didn’t finish. Try again.";
  }
}

/** How often the export is read again while it is being made; null when it is not. */
export function exportPollInterval(current: DataExport | null | undefined): number | false {
  if (current?.status === "queued") return 3_000;
  if (current?.status === "running") return 5_000;
  return false;
}

export function startExportErrorText(error: unknown): string | null {
  if (errorCode(error) === "export_in_progress") return null;
  if (error instanceof ApiError) {
    if (error.status === 429) return "You’ve reached today’s limit of 3 exports. Try again tomorrow.";
    if (error.status === 503 || (error.status === 404 && errorCode(error) === undefined)) return "Exporting isn’t available right now.";
  }
  return messageOr(error, "Could not start the export. Try again.");
}
