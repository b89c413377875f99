// Dates of the lists: local days, day headings, search-result buckets and times.
import { addDays, differenceInCalendarDays, endOfDay, format, isValid, parseISO, startOfDay } from "date-fns";

/** A date from a service time, or null when it is missing or not a real time. */
export function parseTime(value: string | null | undefined): Date | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  const date = parseISO(value);
  return isValid(date) ? date : null;
}

/** The local calendar day of a date, as "yyyy-MM-dd". */
export function localDayKey(date: Date): string {
  return format(date, "yyyy-MM-dd");
}

/** A local calendar date ("yyyy-MM-dd") as a date at its local midnight, or null. */
export function dayFromKey(key: string): Date | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(key)) return null;
  const [y, m, d] = key.split("-").map(Number);
  const date = new Date(y, m - 1, d);
  return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? date : null;
}

// Building a formatter costs far more than using one, and long lists format thousands of times.
const formatters = new Map<string, Intl.DateTimeFormat>();

/** A shared formatter for the locale and options. */
export function dateFormatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ""}|${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

export interface DayHeading {
  title: string;
  aside: string;
}

/** "Today" / "Yesterday" with the weekday and date beside; else the weekday with the date beside. */
export function dayHeading(day: Date, now: Date, locale?: string): DayHeading {
  const sameYear = day.getFullYear() === now.getFullYear();
  const date = dateFormatter(locale, sameYear ? { month: "long", day: "numeric" } : { month: "long", day: "numeric", year: "numeric" }).format(day);
  const weekday = dateFormatter(locale, { weekday: "long" }).format(day);
  const diff = differenceInCalendarDays(now, day);
  if (diff === 0) return { title: "Today", aside: `${weekday}, ${date}` };
  if (diff === 1) return { title: "Yesterday", aside: `${weekday}, ${date}` };
  return { title: weekday, aside: date };
}

/** The day's name in one line: "Today", "Yesterday" or the weekday, a comma and the date. */
export function dayName(day: Date, now: Date, locale?: string): string {
  const h = dayHeading(day, now, locale);
  if (h.title === "Today" || h.title === "Yesterday") return `${h.title}, ${h.aside.split(", ").slice(1).join(", ")}`;
  return `${h.title}, ${h.aside}`;
}

/** Short month and day ("Dec 15"). */
export function shortDay(day: Date, locale?: string): string {
  return dateFormatter(locale, { month: "short", day: "numeric" }).format(day);
}

/** Hour and minutes in the page's locale. */
export function timeOfDay(date: Date, locale?: string): string {
  return dateFormatter(locale, { hour: "numeric", minute: "2-digit" }).format(date);
}

export type SearchBucket = "Today" | "Last 7 days" | "Last 30 days" | "This year" | "Older";
export const SEARCH_BUCKETS: readonly SearchBucket[] = ["Today", "Last 7 days", "Last 30 days", "This year", "Older"];

/** The group of an unsearched result, counted from local midnight. */
export function searchBucket(created: Date | null, now: Date): SearchBucket {
  if (!created) return "Older";
  const midnight = startOfDay(now);
  if (created >= midnight) return "Today";
  if (created >= addDays(midnight, -7)) return "Last 7 days";
  if (created >= addDays(midnight, -30)) return "Last 30 days";
  if (created.getFullYear() === now.getFullYear()) return "This year";
  return "Older";
}

/** The date filter's two ends as the service wants them: local start and end of day, ISO. */
export function dateRangeParams(from: Date, to: Date | null): { start_date: string; end_date: string } {
  const end = to ?? from;
  const [a, b] = end < from ? [end, from] : [from, end];
  return { start_date: startOfDay(a).toISOString(), end_date: endOfDay(b).toISOString() };
}
