// The text a mind map is drawn from (kept apart from the map libraries, which load on demand).

/** The source of the map: the summary's own map Markdown when not blank, else its text. */
export function mindmapSource(summary: Record<string, unknown> | null | undefined): string {
  if (!summary) return "";
  for (const key of ["mindmap_markdown", "mindmapMarkdown"]) {
    const v = summary[key];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return typeof summary.summary === "string" ? summary.summary.trim() : "";
}
