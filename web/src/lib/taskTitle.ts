// The title a scheduled task is shown by (lists, its page, and the notices of finished runs).

const TRAILING = /[\s,;:\u2010-\u2015-]+$/;

/** The trimmed title; else the first non-blank line of the instructions, cut to 60; else "Untitled task". */
export function displayTitle(task: { title?: string | null; instructions?: string | null }): string {
  const title = (task.title ?? "").trim();
  if (title !== "") return title;
  const line = (task.instructions ?? "").split(/\r?\n/).map((l) => l.trim()).find((l) => l !== "");
  if (line === undefined) return "Untitled task";
  if (line.length <= 60) return line;
  let cut = line.slice(0, 59);
  const space = cut.search(/\s\S*$/);
  if (space >= 59 / 3) cut = cut.slice(0, space);
  return cut.replace(TRAILING, "") + "…";
}

