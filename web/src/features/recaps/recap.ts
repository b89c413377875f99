// Daily recaps: the card line, which recaps count, neighbours, and the text that "Copy" makes.
import type { Recap } from "../../lib/api/readers";

const filled = (s: string | null | undefined): s is string => typeof s === "string" && s.trim() !== "";

/** Whether a recap has anything to show. */
export function hasContent(r: Recap): boolean {
  return filled(r.headline) || filled(r.overview) || r.highlights.length > 0 || r.decisions.length > 0 || r.open_questions.length > 0 || r.action_items.length > 0;
}

/** The first non-empty of headline, overview, highlight topic and summary, decision, question, to-do. */
export function recapCardLine(r: Recap): string | null {
  const candidates = [
    r.headline,
    r.overview,
    r.highlights[0]?.topic,
    r.highlights[0]?.summary,
    r.decisions[0]?.text,
    r.open_questions[0]?.text,
    r.action_items[0]?.description,
  ];
  const line = candidates.find(filled);
  return line === undefined ? null : line.trim();
}

/** The nearest earlier and later days that have a recap with content. */
export function neighbours(recaps: readonly Recap[], day: string): { previous: string | null; next: string | null } {
  const days = recaps.filter(hasContent).map((r) => r.date);
  const earlier = days.filter((d) => d < day).sort();
  const later = days.filter((d) => d > day).sort();
  return { previous: earlier.at(-1) ?? null, next: later[0] ?? null };
}

/** Up to 7 days with a recap: centred on `day` when it is among them, else the 7 newest. */
export function otherDays(recaps: readonly Recap[], day: string): Recap[] {
  const list = recaps.filter(hasContent).sort((a, b) => b.date.localeCompare(a.date));
  if (list.length < 2) return [];
  const at = list.findIndex((r) => r.date === day);
  if (at < 0) return list.slice(0, 7);
  let start = Math.max(0, at - 3);
  start = Math.min(start, Math.max(0, list.length - 7));
  return list.slice(start, start + 7);
}

export function conversationsText(n: number): string {
  return n === 1 ? "1 conversation" : `${n} conversations`;
}

/** Minutes as the recap shows them: "45 min", "1 hr 5 min". */
export function minutesText(minutes: number): string {
  const m = Math.round(minutes);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest ? `${h} hr ${rest} min` : `${h} hr`;
}

/** The to-do counts of the side panel: "2 open · 1 done", or "None". */
export function todoCounts(r: Recap): string {
  const parts = [r.stats.action_items_open ? `${r.stats.action_items_open} open` : null, r.stats.action_items_done ? `${r.stats.action_items_done} done` : null].filter(Boolean);
  return parts.length ? parts.join(" · ") : "None";
}

/** The recap as plain text, in blocks separated by a blank line. */
export function recapCopyText(r: Recap, dayName: string, meetingTitle: (id: string) => string | null): string {
  const blocks: string[] = [`Daily recap · ${dayName}`];
  const intro = [r.headline, r.overview].filter(filled).map((s) => s.trim());
  if (intro.length) blocks.push(intro.join("\n\n"));
  if (r.stats.meetings > 0) {
    blocks.push(conversationsText(r.stats.meetings) + (r.stats.minutes > 0 ? ` · ${minutesText(r.stats.minutes)}` : ""));
  }
  const from = (id: string | null) => {
    const title = id ? meetingTitle(id) : null;
    return title ? ` (${title})` : "";
  };
  const section = (title: string, items: string[]) => {
    if (items.length) blocks.push([title, ...items.map((i) => `- ${i}`)].join("\n"));
  };
  section(
    "Highlights",
    r.highlights.map((h) => [h.emoji, h.topic ? `${h.topic}:` : null, h.summary].filter(filled).join(" ")),
  );
  section("Decisions", r.decisions.map((d) => d.text + from(d.meeting_id)));
  section("Open questions", r.open_questions.map((q) => q.text + from(q.meeting_id)));
  section(
    "To-dos",
    r.action_items.map((a) => (a.status === "done" || a.status === "completed" ? "[x] " : "[ ] ") + a.description + from(a.meeting_id)),
  );
  return blocks.join("\n\n");
}
