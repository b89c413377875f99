// The meeting reads of the pages. Meetings live in service.store.meetings (id -> record), which
// the upload paths and the control path fill.

export default function register(service) {
  service.route("GET", "/meetings", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const results = [...service.store.meetings.values()].sort((a, b) =>
      String(b.created_at ?? "").localeCompare(String(a.created_at ?? "")),
    );
    const limit = Number(req.query.limit ?? 20) || 20;
    res.json(200, { results: results.slice(0, limit), page: 1, limit, totalPages: 1, totalResults: results.length });
  });

  service.route("GET", "/meetings/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const meeting = service.store.meetings.get(req.params.id);
    if (!meeting) {
      res.json(404, { error: { message: "Meeting not found", code: "meeting_not_found" } });
      return;
    }
    res.json(200, meeting);
  });
}
