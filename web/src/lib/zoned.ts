// Wall-clock times in a named time zone, with the platform's own zone data (Intl) and no library.
// A civil date is { y, m, d } with m from 1 to 12.

export interface CivilDate {
  y: number;
  m: number;
  d: number;
}

export interface ZonedParts extends CivilDate {
  hour: number;
  minute: number;
  /** 0 Sunday to 6 Saturday. */
  weekday: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
    formatters.set(zone, f);
  }
  return f;
}

/** True when the platform knows the zone by this name. */
export function isValidTimeZone(zone: string): boolean {
  if (zone.trim() === "") return false;
  try {
    formatterFor(zone);
    return true;
  } catch {
    return false;
  }
}

/** The device's zone, else "UTC". */
export function deviceTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone && isValidTimeZone(zone) ? zone : "UTC";
  } catch {
    return "UTC";
  }
}

/** The wall-clock reading of an instant in a zone. */
export function zonedParts(ms: number, zone: string): ZonedParts {
  const parts: Record<string, number> = {};
  for (const p of formatterFor(zone).formatToParts(new Date(ms))) {
    if (p.type !== "literal") parts[p.type] = Number(p.value);
  }
  const civil = { y: parts.year, m: parts.month, d: parts.day };
  return { ...civil, hour: parts.hour % 24, minute: parts.minute, weekday: weekdayOf(civil) };
}

function offsetAt(ms: number, zone: string): number {
  const whole = Math.floor(ms / 1000) * 1000;
  const parts: Record<string, number> = {};
  for (const p of formatterFor(zone).formatToParts(new Date(whole))) {
    if (p.type !== "literal") parts[p.type] = Number(p.value);
  }
  return Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour % 24, parts.minute, parts.second) - whole;
}

/**
 * The instant at which a zone's clock reads this date and time. A time that occurs twice (the
 * clock going back) is its first occurrence; a time the clock skips (going forward) moves on by
 * the size of the jump, as a clock set before the change would read it.
 */
export function zonedToUtc(date: CivilDate, hour: number, minute: number, zone: string): number {
  const guess = Date.UTC(date.y, date.m - 1, date.d, hour, minute);
  const before = offsetAt(guess - 86_400_000, zone);
  const after = offsetAt(guess + 86_400_000, zone);
  const matches = [guess - before, guess - after].filter((t) => {
    const p = zonedParts(t, zone);
    return p.y === date.y && p.m === date.m && p.d === date.d && p.hour === hour && p.minute === minute;
  });
  if (matches.length > 0) return Math.min(...matches);
  return guess - before;
}

export function weekdayOf(date: CivilDate): number {
  return new Date(Date.UTC(date.y, date.m - 1, date.d)).getUTCDay();
}

export function addDays(date: CivilDate, days: number): CivilDate {
  const t = new Date(Date.UTC(date.y, date.m - 1, date.d + days));
  return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() };
}

export function daysInMonth(y: number, m: number): number {
  return new Date(Date.UTC(y, m, 0)).getUTCDate();
}

export function parseCivilDate(text: string): CivilDate | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const date = { y: Number(match[1]), m: Number(match[2]), d: Number(match[3]) };
  if (date.m < 1 || date.m > 12 || date.d < 1 || date.d > daysInMonth(date.y, date.m)) return null;
  return date;
}

export function formatCivilDate(date: CivilDate): string {
  const pad = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${pad(date.y, 4)}-${pad(date.m)}-${pad(date.d)}`;
}
