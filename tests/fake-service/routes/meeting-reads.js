// The meeting reads of the pages. Meetings live in service.store.meetings (id -> record), which
// the upload paths and the control path fill; a person reads only their own (service.ownerOf).

export default function register(service) {
  service.route("GET", "/meetings", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const q = String(req.query.q ?? "").trim().toLowerCase();
    const start = req.query.start_date ? Date.parse(req.query.start_date) : null;
    const end = req.query.end_date ? Date.parse(req.query.end_date) : null;
    const folderId = req.query.folder_id ?? null;
    const folders = service.store.folders ?? new Map();
    const inFolder = (m) => {
      if (folderId === null) return true;
      if (m.folder_id === folderId) return true;
      if (req.query.include_subfolders !== "true") return false;
      // Walk up from the meeting's folder (a cycle ends the walk).
      const seen = new Set();
      for (let f = folders.get(m.folder_id); f && !seen.has(f.id); f = folders.get(f.parent_id)) {
        if (f.id === folderId) return true;
        seen.add(f.id);
      }
      return false;
    };
    const results = [];
    for (const m of [...service.store.meetings.values()].sort((a, b) => String(b.created_at ?? "").localeCompare(String(a.created_at ?? "")))) {
      const created = Date.parse(m.created_at ?? "");
      if (start !== null && !(created >= start)) continue;
      if (end !== null && !(created <= end)) continue;
      if (service.ownerOf(m) !== user.id) continue;
      if (!inFolder(m)) continue;
      const match = q === "" ? null : searchMatch(m, q);
      if (q !== "" && match === null) continue;
      const { transcript_text: _t, transcription: _tr, summary_markdown: _s, summaries: _ss, speakers: _sp, ...item } = m;
      const folder = m.folder_id ? folders.get(m.folder_id) : null;
      if (folder) item.folder = { id: folder.id, name: folder.name };
      else if (m.folder_id && m.folder) item.folder = m.folder;
      else item.folder = null;
      if (match && match.in !== "title") item.search_match = match;
      results.push(item);
    }
    const limit = Number(req.query.limit ?? 20) || 20;
    const page = Math.max(1, Number(req.query.page ?? 1) || 1);
    res.json(200, {
      results: results.slice((page - 1) * limit, page * limit),
      page,
      limit,
      totalPages: Math.max(1, Math.ceil(results.length / limit)),
      totalResults: results.length,
    });
  });

  service.route("GET", "/meetings/:id", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const meeting = service.store.meetings.get(req.params.id);
    // Another person's meeting is answered as absent, as the service does: its id says nothing.
    if (!meeting || service.ownerOf(meeting) !== user.id) {
      res.json(404, { error: { message: "Meeting not found", code: "meeting_not_found" } });
      return;
    }
    res.json(200, meeting);
  });
}

/** Where a meeting matches the lower-cased query: title, speaker, summary or transcript. */
function searchMatch(m, q) {
  const words = q.split(/\s+/).filter(Boolean);
  const has = (text) => typeof text === "string" && words.every((w) => text.toLowerCase().includes(w));
  const snippet = (text) => {
    const lower = text.toLowerCase();
    const at = Math.max(0, lower.indexOf(words[0]) - 30);
    return (at > 0 ? "…" : "") + text.slice(at, at + 90).replace(/\s+/g, " ").trim() + (at + 90 < text.length ? "…" : "");
  };
  if (has(m.title)) return { in: "title", snippet: m.title };
  const speaker = (m.speakers ?? []).find((s) => has(s));
  if (speaker) return { in: "speaker", snippet: speaker };
  if (has(m.summary_markdown)) return { in: "summary", snippet: snippet(m.summary_markdown) };
  const transcript = m.transcription?.transcript_text ?? m.transcript_text;
  if (has(transcript)) return { in: "transcript", snippet: snippet(transcript) };
  return null;
}
