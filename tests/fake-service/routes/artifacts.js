// Files generated from a meeting: the list of a meeting, the catalog, one file (with its
// outline), download addresses, retry and delete. The files' bytes and thumbnails are served
// from "/__fake-files/", which the download addresses point at.
//
// Test-only helpers outside /v1:
//   POST /__fake-artifacts/seed {meeting_id, files?: [partial file records]}: replaces the
//        meeting's files (without `files`, a realistic set: two versions of slides, a report
//        being made, a failed infographic); answers {artifacts}
//   GET  /__fake-files/:id                the file's bytes
//   GET  /__fake-files/:id/thumb.svg      its thumbnail

import { randomUUID } from "node:crypto";

const FORMATS = { slides: "pptx", document: "docx", pdf_report: "pdf", infographic: "png" };
const MIME = {
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  pdf: "application/pdf",
  png: "image/png",
};

function file(meetingId, fields) {
  const skill = fields.skill ?? "slides";
  const kind = fields.kind ?? FORMATS[skill];
  const id = fields.id ?? randomUUID();
  return {
    id,
    meeting_id: meetingId,
    skill,
    kind,
    title: "Launch plan",
    status: "ready",
    error: null,
    theme: "clay",
    revision: 1,
    parent_id: null,
    root_id: null,
    playbook_id: null,
    source: "playbook",
    page_count: 6,
    size_bytes: 482_113,
    mime_type: MIME[kind] ?? "application/octet-stream",
    file_name: `Launch plan.${kind ?? "bin"}`,
    alt_text: null,
    thumbnail_url: undefined,
    created_at: new Date().toISOString(),
    completed_at: null,
    outline: "## Launch plan\n\n1. Why now\n2. What ships on Friday\n3. Open questions",
    ...fields,
  };
}

function defaultSet(meetingId) {
  const t = (minutesAgo) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
  const root = randomUUID();
  return [
    file(meetingId, { id: root, title: "Launch plan", skill: "slides", theme: "ink", revision: 1, created_at: t(120), page_count: 5 }),
    file(meetingId, { title: "Launch plan", skill: "slides", theme: "ink", revision: 2, root_id: root, parent_id: root, created_at: t(30), page_count: 6, size_bytes: 2_411_724 }),
    file(meetingId, { title: "Decisions report", skill: "pdf_report", theme: "sand", status: "rendering", created_at: t(1), page_count: null, size_bytes: null }),
    file(meetingId, { title: "Q4 at a glance", skill: "infographic", status: "failed", error: "render_failed", created_at: t(60), page_count: null, size_bytes: null }),
  ];
}

function thumbnail(f) {
  const colours = { clay: ["#FFFFFF", "#C4693F", "#1A1C1F"], sand: ["#FAF6EF", "#B5562F", "#2A2420"], ink: ["#181818", "#E0B27A", "#F2EFEA"], slate: ["#FFFFFF", "#3B5B7A", "#1E293B"] };
  const [bg, accent, text] = colours[f.theme] ?? colours.clay;
  const title = String(f.title).replace(/[<>&"]/g, "");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180"><rect width="320" height="180" fill="${bg}"/><rect x="20" y="20" width="6" height="40" fill="${accent}"/><text x="36" y="48" font-family="sans-serif" font-size="20" fill="${text}">${title}</text><rect x="36" y="80" width="200" height="8" rx="4" fill="${accent}" opacity="0.5"/><rect x="36" y="100" width="160" height="8" rx="4" fill="${text}" opacity="0.2"/><rect x="36" y="120" width="180" height="8" rx="4" fill="${text}" opacity="0.2"/></svg>`;
}

export default function register(service) {
  service.onReset((s) => {
    s.artifacts = new Map(); // id -> file
  });

  function withAddresses(req, f) {
    const thumb = f.thumbnail_url === undefined && f.status === "ready" ? `https://${req.headers.host}/__fake-files/${f.id}/thumb.svg` : f.thumbnail_url ?? null;
    return { ...f, thumbnail_url: thumb };
  }

  function listed(req, f) {
    const { outline, ...rest } = withAddresses(req, f);
    return rest;
  }

  function find(req, res) {
    const f = service.artifacts.get(req.params.id);
    if (!f) {
      res.json(404, { error: { message: "File not found", code: "artifact_not_found" } });
      return null;
    }
    return f;
  }

  service.route("GET", "/meetings/:id/artifacts", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const files = [...service.artifacts.values()].filter((f) => f.meeting_id === req.params.id && f.status !== "cancelled");
    res.json(200, { artifacts: files.map((f) => listed(req, f)) });
  });

  service.route("GET", "/artifacts/catalog", (req, res) => {
    if (!service.requireUser(req, res)) return;
    res.json(200, {
      skills: [
        { id: "slides", name: "Slides", description: "A deck, as .pptx", kind: "pptx", extension: "pptx", default_theme: "clay" },
        { id: "document", name: "Document", description: "An editable .docx", kind: "docx", extension: "docx", default_theme: "clay" },
        { id: "pdf_report", name: "PDF report", description: "A designed .pdf", kind: "pdf", extension: "pdf", default_theme: "sand" },
        { id: "infographic", name: "Infographic", description: "One page, as .png", kind: "png", extension: "png", default_theme: "slate" },
      ],
      themes: [
        { id: "clay", name: "Clay", dark: false, background: "#FFFFFF", accent: "#C4693F", text: "#1A1C1F" },
        { id: "sand", name: "Sand", dark: false, background: "#FAF6EF", accent: "#B5562F", text: "#2A2420" },
        { id: "ink", name: "Ink", dark: true, background: "#181818", accent: "#E0B27A", text: "#F2EFEA" },
        { id: "slate", name: "Slate", dark: false, background: "#FFF", accent: "#3B5B7A", text: "#1E293B" },
      ],
    });
  });

  service.route("GET", "/artifacts/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const f = find(req, res);
    if (!f) return;
    res.json(200, { artifact: req.query.include === "outline" ? withAddresses(req, f) : listed(req, f) });
  });

  service.route("GET", "/artifacts/:id/download", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const f = find(req, res);
    if (!f) return;
    if (f.status !== "ready") {
      res.json(409, { error: { message: "The file is not ready", code: "artifact_not_ready" } });
      return;
    }
    res.json(200, { url: `https://${req.headers.host}/__fake-files/${f.id}?signature=fake`, file_name: f.file_name });
  });

  service.route("POST", "/artifacts/:id/retry", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const f = find(req, res);
    if (!f) return;
    if (f.status !== "failed" || ["unsupported_script", "meeting_unavailable", "cancelled"].includes(f.error)) {
      res.json(409, { error: { message: "Trying again won’t help with this file.", code: "artifact_not_retryable" } });
      return;
    }
    Object.assign(f, { status: "queued", error: null });
    res.json(200, { artifact: listed(req, f) });
  });

  service.route("DELETE", "/artifacts/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const f = find(req, res);
    if (!f) return;
    service.artifacts.delete(f.id);
    res.empty(204);
  });

  service.rawRoute("POST", "/__fake-artifacts/seed", (req, res) => {
    const meetingId = String(req.body?.meeting_id ?? "");
    for (const [id, f] of service.artifacts) if (f.meeting_id === meetingId) service.artifacts.delete(id);
    const files = Array.isArray(req.body?.files) ? req.body.files.map((fields) => file(meetingId, fields)) : defaultSet(meetingId);
    for (const f of files) service.artifacts.set(f.id, f);
    res.json(200, { artifacts: files });
  });

  service.rawRoute("GET", "/__fake-files/:id", (req, res) => {
    const f = service.artifacts.get(req.params.id);
    if (!f || !req.query.signature) {
      res.send(404, "NoSuchKey", { "content-type": "text/plain" });
      return;
    }
    res.send(200, Buffer.from(`fake ${f.kind} file: ${f.title}\n`), { "content-type": f.mime_type });
  });

  service.rawRoute("GET", "/__fake-files/:id/thumb.svg", (req, res) => {
    const f = service.artifacts.get(req.params.id);
    if (!f) {
      res.send(404, "", {});
      return;
    }
    res.send(200, thumbnail(f), { "content-type": "image/svg+xml" });
  });
}
