// Which summary version the notes show. A version the page has just saved is not in the summaries
// until they are read again; until then the saved text stands in for it, so the editor never falls
// back to another version (and never bases the next save on it).
import type { Summary } from "../../../lib/api/readers";

/** A version saved from this page: its new id and the text that was sent. */
export interface SavedVersion {
  id: string;
  text: string;
  /** The version it was made from (its template carries over). */
  from: Summary;
}

export function savedSummary(saved: SavedVersion): Summary {
  return { ...saved.from, id: saved.id, summary: saved.text, isPrimary: false };
}

export function shownVersion(summaries: readonly Summary[], shownId: string | null, saved: SavedVersion | null): Summary | null {
  if (shownId !== null) {
    const found = summaries.find((s) => s.id === shownId);
    if (found) return found;
    if (saved && saved.id === shownId) return savedSummary(saved);
  }
  return summaries[0] ?? null;
}
