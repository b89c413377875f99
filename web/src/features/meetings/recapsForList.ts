// Which days' recaps the home list reads: the span of days on screen.
import { addDays, differenceInCalendarDays, max } from "date-fns";
import { dayFromKey, localDayKey } from "../../lib/dates";

const MAX_SPAN_DAYS = 61;

/**
 * From the oldest day shown (the next one when the list was cut, since the oldest may be
 * incomplete) to the later of today and the newest day, never more than 61 days before that end.
 * Null when no day is on screen.
 */
export function recapSpan(days: readonly string[], cut: boolean, today: Date): { from: string; to: string } | null {
  const dated = days.map(dayFromKey).filter((d): d is Date => d !== null).sort((a, b) => a.getTime() - b.getTime());
  const shown = cut ? dated.slice(1) : dated;
  if (shown.length === 0) return null;
  const end = max([today, shown.at(-1)!]);
  let start = shown[0];
  if (differenceInCalendarDays(end, start) > MAX_SPAN_DAYS) start = addDays(end, -MAX_SPAN_DAYS);
  return { from: localDayKey(start), to: localDayKey(end) };
}
