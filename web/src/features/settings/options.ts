// The settings pages' fixed choices and the small rules behind them: the word dictionary, the
// summary settings' options, the connections' sections and the photo checks.
import type { Integration, Toolkit } from "../../lib/api/readers";
import { httpUrl } from "../../lib/links";

// -- Word dictionary ---------------------------------------------------------------------------

/** The trimmed, non-blank lines. */
export function vocabularyTerms(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function termCountText(n: number): string {
  return plural(n, "term", "terms");
}

/** "3 terms · 5 / 1000 words · up to 6 words per term · applies to new recordings" */
export function vocabularyCounter(terms: readonly string[]): string {
  const words = terms.reduce((sum, t) => sum + t.split(/\s+/).filter((w) => w !== "").length, 0);
  return `${termCountText(terms.length)} · ${words} / 1000 words · up to 6 words per term · applies to new recordings`;
}

const REASONS: Record<string, string> = { "too-many-words": "more than 6 words", "too-long": "too long", empty: "empty" };

export function rejectedLine(term: string, reason: string): string {
  return `${term.trim() === "" ? "(blank)" : term} — ${REASONS[reason] ?? reason}`;
}

// -- Summary settings --------------------------------------------------------------------------

export const LANGUAGES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "auto", label: "Auto Detect" },
  { value: "en", label: "English" },
  { value: "en_uk", label: "English (UK)" },
  { value: "en_au", label: "English (Australia)" },
  { value: "es", label: "Spanish" },
  { value: "fr", label: "French" },
  { value: "de", label: "German" },
  { value: "pt", label: "Portuguese" },
  { value: "it", label: "Italian" },
  { value: "nl", label: "Dutch" },
  { value: "hi", label: "Hindi" },
  { value: "ja", label: "Japanese" },
  { value: "ko", label: "Korean" },
  { value: "zh", label: "Chinese" },
];

export const MODELS = [
  { value: "default", label: "Tev Default" },
  { value: "quality", label: "Tev Quality" },
  { value: "fast", label: "Tev Fast" },
] as const;

/** The 24 whole hours on a 12-hour clock: "12:00 AM" … "11:00 PM". */
export function hourLabel(hour: number): string {
  const h = hour % 12 === 0 ? 12 : hour % 12;
  return `${h}:00 ${hour < 12 ? "AM" : "PM"}`;
}

// -- Connections -------------------------------------------------------------------------------

export const CONNECTION_SECTIONS: ReadonlyArray<{ label: string; toolkits: Toolkit[] }> = [
  { label: "Calendar", toolkits: ["google_calendar", "outlook_calendar"] },
  { label: "Sync", toolkits: ["google_drive"] },
  { label: "Task management", toolkits: ["asana", "linear"] },
  { label: "Export", toolkits: ["notion", "slack"] },
];

export const CONNECTION_TEXTS: Record<Toolkit, string> = {
  google_calendar: "Match recordings to events and ask Tev about your schedule.",
  outlook_calendar: "Ask Tev about your Outlook schedule.",
  google_drive: "Save meeting summaries to Google Drive.",
  asana: "Turn action items into Asana tasks.",
  linear: "Turn action items into Linear issues.",
  notion: "Export meeting summaries as Notion pages.",
  slack: "Send meeting summaries to Slack channels.",
};

export function connectionSections(integrations: readonly Integration[]) {
  return CONNECTION_SECTIONS.map((section) => ({
    label: section.label,
    rows: section.toolkits.flatMap((t) => integrations.filter((i) => i.toolkit === t)),
  })).filter((s) => s.rows.length > 0);
}

/**
 * The provider page a connection sends the window to. Only an https address is followed: the
 * window leaves the app for it, so a plain-http or other address from a bad answer stays put.
 */
export function connectionRedirect(value: unknown): string | null {
  const url = httpUrl(value);
  return url !== null && url.startsWith("https:") ? url : null;
}

// -- Profile photo -----------------------------------------------------------------------------

export const PHOTO_TYPES = ["image/jpeg", "image/png", "image/webp"];
export const PHOTO_MAX_BYTES = 5_242_880;

/** The message refusing a chosen file before anything else, or null when it may be used. */
export function photoFileError(file: { type: string; size: number }): string | null {
  if (!PHOTO_TYPES.includes(file.type)) return "Use a JPEG, PNG, or WEBP image.";
  if (file.size > PHOTO_MAX_BYTES) return "Photos must be 5 MB or smaller.";
  return null;
}

export const PHOTO_ERRORS: Record<string, string> = {
  photo_not_uploaded: "The photo didn’t finish uploading. Try again.",
  photo_too_large: "Photos must be 5 MB or smaller.",
  photo_type_not_allowed: "Use a JPEG, PNG, or WEBP image.",
};

/** The support mailbox; "mailto:" with the subject percent-encoded. */
export const SUPPORT_ADDRESS = "support@tevlumen.ai";
export function mailtoLink(subject: string): string {
  return `mailto:${SUPPORT_ADDRESS}?subject=${encodeURIComponent(subject)}`;
}
