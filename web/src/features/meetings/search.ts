// The search dialog's results: groups and the line under each title.
import type { Meeting } from "../../lib/api/readers";
import { parseTime, SEARCH_BUCKETS, searchBucket } from "../../lib/dates";

export interface SearchGroup {
  heading: string;
  meetings: Meeting[];
}

/** With a query one group, "Best matches"; without, groups by creation date. */
export function searchGroups(meetings: readonly Meeting[], query: string, now: Date): SearchGroup[] {
  if (query !== "") return meetings.length ? [{ heading: "Best matches", meetings: [...meetings] }] : [];
  const byBucket = new Map<string, Meeting[]>();
  for (const m of meetings) {
    const bucket = searchBucket(parseTime(m.created_at), now);
    byBucket.set(bucket, [...(byBucket.get(bucket) ?? []), m]);
  }
  return SEARCH_BUCKETS.filter((b) => byBucket.has(b)).map((b) => ({ heading: b, meetings: byBucket.get(b)! }));
}

/** The match line of a result, or null (a title match, or nothing sent). */
export function matchLine(match: unknown): string | null {
  if (match === null || typeof match !== "object") return null;
  const { in: where, snippet } = match as { in?: unknown; snippet?: unknown };
  if (typeof snippet !== "string" || snippet.trim() === "") return null;
  switch (where) {
    case "speaker":
      return `Speaker: ${snippet}`;
    case "summary":
      return `In the notes: ${snippet}`;
    case "transcript":
      return `In the transcript: ${snippet}`;
    default:
      return null;
  }
}
