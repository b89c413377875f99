// Time texts of Ask.

/** The device's time zone name ("UTC" when the platform gives none). */
export function deviceTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** A source's date as month and day ("Dec 10"); the text itself when it is not a date. */
export function monthDay(value: string, locale?: string): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleDateString(locale, { month: "short", day: "numeric" });
}
