// Meetings grouped by the local day they were created, in the order the service sent them.
import type { Meeting } from "../../lib/api/readers";
import { localDayKey, parseTime } from "../../lib/dates";

export interface DayGroup {
  /** "yyyy-MM-dd", or null for the last group of meetings without a valid date ("Earlier"). */
  day: string | null;
  meetings: Meeting[];
}

export function groupByDay(meetings: readonly Meeting[]): DayGroup[] {
  const groups: DayGroup[] = [];
  const byDay = new Map<string, DayGroup>();
  const undated: Meeting[] = [];
  for (const m of meetings) {
    const created = parseTime(m.created_at);
    if (!created) {
      undated.push(m);
      continue;
    }
    const key = localDayKey(created);
    let group = byDay.get(key);
    if (!group) {
      group = { day: key, meetings: [] };
      byDay.set(key, group);
      groups.push(group);
    }
    group.meetings.push(m);
  }
  if (undated.length) groups.push({ day: null, meetings: undated });
  return groups;
}

/** Meetings still being imported from files are shown by the import, not the list. */
export function isImporting(m: Meeting): boolean {
  return m.source === "upload" && (m.upload_status === "pending" || m.upload_status === "in_progress" || m.upload_status === "queued");
}
