// A meeting's life after its upload, as the meeting page reads and changes it: processing that
// moves on when the test says so, summaries and rewrites, the transcript and its edits, speakers,
// maps, share links, downloads, to-dos, restore, retry and delete. Meetings live in
// service.store.meetings (shared with the upload and read paths).
//
// Test-only helpers outside /v1:
//   POST /__fake-life/meetings  {id, stage?, title?, meeting_length?, ...fields}: a meeting at a
//        stage ("uploading", "queued", "transcribing", "summarizing", "ready", or an end:
//        "awaiting_notes", "no_speech", "transcription_failed", "summary_failed", "stopped",
//        "discarded"), with a realistic transcript, speakers and summary where the stage has them;
//        other fields are merged into the record last
//   POST /__fake-life/advance   {id, to?}: moves processing one stage on (or to `to`), finishes a
//        pending rewrite, and sends the socket's job events
//   GET  /__fake-life/meetings/:id  the stored record with its summaries

import { randomBytes, randomUUID } from "node:crypto";

const STAGES = ["uploading", "queued", "transcribing", "summarizing", "ready"];

const PEOPLE = { SPEAKER_01: "Dana Whitfield" };

const SEGMENTS = [
  ["SPEAKER_01", "Thanks for joining. Let's go through the launch checklist and the budget.", 0, 6.5],
  ["SPEAKER_02", "The landing page copy is done; design still needs a day for the hero image.", 6.5, 13],
  ["SPEAKER_03", "Support is ready. We wrote twenty articles and the macros are in place.", 13, 19.2],
  ["SPEAKER_01", "Good. What's the risk on the payment provider switch?", 19.2, 24],
  ["SPEAKER_02", "Low. We ran the sandbox tests twice; the last one passed on every card type.", 24, 31],
  ["SPEAKER_03", "One open question: do we email existing customers before or after the launch?", 31, 38],
  ["SPEAKER_01", "Before. Let's send it Monday morning. I'll draft it today.", 38, 44],
  ["SPEAKER_02", "Then we're set for Tuesday. I'll book the go/no-go call for Monday at four.", 44, 51],
];

function summaryText(title) {
  return [
    `# ${title}`,
    "",
    "## Overview",
    "The team reviewed the **launch checklist**, the payment switch and customer messaging. Launch stays on *Tuesday*.",
    "",
    "## Decisions",
    "- Email existing customers **before** the launch, on Monday morning",
    "- Keep the new payment provider; sandbox tests passed",
    "",
    "## Action items",
    "- [ ] Dana: draft the customer email",
    "- [ ] Speaker 2: book the go/no-go call for Monday at 16:00",
    "- [x] Support articles and macros",
    "",
    "| Area | Owner | Status |",
    "| --- | --- | --- |",
    "| Landing page | Design | Hero image pending |",
    "| Payments | Engineering | Ready |",
  ].join("\n");
}

function segments() {
  return SEGMENTS.map(([speaker, text, start, end], index) => ({ id: randomUUID(), index, speaker, text, start, end }));
}

function summaryRecord(title, fields = {}) {
  return {
    id: randomUUID(),
    is_primary: true,
    summary: summaryText(title),
    template_id: "tpl-auto",
    template_name: null,
    created_at: new Date().toISOString(),
    ...fields,
  };
}

function dayFromNow(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function actionItems(meetingId) {
  const email = { intent: "draft_email", label: "Draft email", kind: "proposes", prompt: "Draft the customer email about Tuesday's launch." };
  return [
    { id: randomUUID(), meetingId, description: "Draft the customer email", assignee: "Dana Whitfield", dueDate: dayFromNow(-2), status: "open", source: "extracted", position: 0, actions: [email] },
    { id: randomUUID(), meetingId, description: "Book the go/no-go call for Monday at 16:00", assignee: null, dueDate: dayFromNow(3), status: "open", source: "extracted", position: 1, actions: [] },
    { id: randomUUID(), meetingId, description: "Publish support articles", assignee: null, dueDate: dayFromNow(-5), status: "done", source: "extracted", position: 2, actions: [] },
  ];
}

function visualFor(template, meeting) {
  const node = (id, kind, label, parentId = null, extra = {}) => ({
    id,
    parentId,
    kind,
    label,
    detail: null,
    speaker: null,
    startMs: null,
    status: null,
    ...extra,
  });
  const root = node("root", "root", meeting.title ?? "Meeting");
  const byTemplate = {
    timeline: [
      root,
      node("m1", "moment", "Launch checklist reviewed", "root", { startMs: 0, speaker: "Dana Whitfield" }),
      node("m2", "moment", "Payment switch judged low risk", "root", { startMs: 24_000, speaker: "Speaker 2" }),
      node("m3", "moment", "Customer email timing settled", "root", { startMs: 38_000, speaker: "Dana Whitfield" }),
      node("t1", "topic", "Sandbox tests passed twice", "m2", { detail: "Every card type passed on the last run." }),
    ],
    decisions: [
      root,
      node("d1", "decision", "Email customers before launch", "root", { startMs: 38_000 }),
      node("r1", "reason", "Avoid surprise on launch day", "d1"),
      node("a1", "action", "Draft the customer email", "d1", { speaker: "Dana Whitfield", status: "open" }),
      node("d2", "decision", "Keep the new payment provider", "root", { startMs: 24_000 }),
    ],
    people: [
      root,
      node("p1", "person", "Dana Whitfield", "root", { speaker: "Dana Whitfield" }),
      node("s1", "stance", "Wants the email out Monday", "p1"),
      node("p2", "person", "Speaker 2", "root", { speaker: "Speaker 2" }),
      node("s2", "stance", "Confident in the payment switch", "p2"),
      node("p3", "person", "Speaker 3", "root", { speaker: "Speaker 3" }),
    ],
    questions: [
      root,
      node("q1", "question", "Email before or after the launch?", "root", { status: "answered", startMs: 31_000 }),
      node("ans1", "answer", "Before, on Monday morning", "q1"),
      node("q2", "question", "Who hosts the go/no-go call?", "root", { status: "open" }),
    ],
  };
  const nodes = byTemplate[template];
  const now = new Date().toISOString();
  return {
    template,
    title: meeting.title ?? "Meeting",
    nodes,
    links: nodes.filter((n) => n.parentId).map((n) => ({ from: n.parentId, to: n.id, label: null })),
    createdAt: now,
    updatedAt: now,
  };
}

function storageAddress(req, key) {
  return `https://${req.headers.host}/__storage/${encodeURIComponent(key)}`;
}

export default function register(service) {
  service.onReset((s) => {
    s.life = new Map(); // meeting id -> { stage, pendingRewrite, visuals: Map, share, speakerNames }
  });

  const records = () => service.store.meetings;

  function lifeOf(id) {
    let life = service.life.get(id);
    if (!life) {
      life = { stage: null, pendingRewrite: null, visuals: new Map(), share: null, actionItems: null };
      service.life.set(id, life);
    }
    return life;
  }

  function notFound(res) {
    res.json(404, { error: { message: "Meeting not found", code: "meeting_not_found" } });
  }

  /** The signed-in person's meeting, or null after answering. */
  function meetingOf(req, res) {
    const user = service.requireUser(req, res);
    if (!user) return null;
    const record = records().get(req.params.id);
    if (!record || service.ownerOf(record) !== user.id) {
      notFound(res);
      return null;
    }
    return record;
  }

  function transcriptSegments(record) {
    const t = record.transcription;
    if (!t) return null;
    if (Array.isArray(t.transcript_segments) && t.transcript_segments.length) return t.transcript_segments;
    if (Array.isArray(t.conversation?.transcript_segments)) return t.conversation.transcript_segments;
    return null;
  }

  /** Sets a record's processing fields for a stage, adding what that stage has produced. */
  function applyStage(record, stage) {
    const now = new Date().toISOString();
    const life = lifeOf(record.id);
    life.stage = stage;
    const withTranscript = () => {
      if (!transcriptSegments(record)) {
        record.transcription = { conversation: { transcript_segments: segments() }, speaker_map: { ...PEOPLE }, transcription_duration: 51 };
      }
      record.transcript_outcome = "transcribed";
    };
    const withSummary = () => {
      if (!Array.isArray(record.summaries) || record.summaries.length === 0) record.summaries = [summaryRecord(record.title ?? "Meeting")];
      if (!life.actionItems) {
        life.actionItems = actionItems(record.id);
        // The same records are the person's to-dos, so changing one here changes it there too.
        service.actionItems?.push(...life.actionItems);
      }
    };
    const set = (fields) => Object.assign(record, fields);
    switch (stage) {
      case "uploading":
        set({ upload_status: "in_progress", transcribe_status: "pending", summarize_status: "pending", status: "pending" });
        break;
      case "queued":
        set({ upload_status: "completed", transcribe_status: "queued", summarize_status: "pending", status: "queued", uploaded_at: record.uploaded_at ?? now });
        break;
      case "transcribing":
        set({ upload_status: "completed", transcribe_status: "in_progress", summarize_status: "pending", status: "in_progress", processing_started_at: record.processing_started_at ?? now });
        break;
      case "summarizing":
        withTranscript();
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "in_progress", status: "in_progress", processing_started_at: record.processing_started_at ?? now });
        break;
      case "ready":
        withTranscript();
        withSummary();
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "completed", status: "completed" });
        break;
      case "awaiting_notes":
        withTranscript();
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "pending", status: "pending", summaries: [] });
        break;
      case "no_speech":
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "skipped", status: "completed", transcript_outcome: "no_speech" });
        break;
      case "transcription_failed":
        set({ upload_status: "completed", transcribe_status: "failed", summarize_status: "pending", status: "failed", transcript_outcome: "failed" });
        break;
      case "summary_failed":
        withTranscript();
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "failed", status: "failed" });
        break;
      case "stopped":
        withTranscript();
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "cancelled", status: "cancelled" });
        break;
      case "discarded":
        set({ upload_status: "completed", transcribe_status: "completed", summarize_status: "skipped", status: "completed", discarded: true, user_kept: false, discard_reason: record.discard_reason ?? "mic_test" });
        break;
      default:
        throw new Error(`unknown stage ${stage}`);
    }
  }

  function emitJob(record, type, jobType, data) {
    service.emit(type, { meetingId: record.id, type, jobType, data: data ?? {} }, record.user_id);
  }

  // -- Test control ------------------------------------------------------------------------------

  service.rawRoute("POST", "/__fake-life/meetings", (req, res) => {
    const { id, stage = "ready", ...fields } = req.body ?? {};
    if (typeof id !== "string") {
      res.json(400, { error: { message: "id is required" } });
      return;
    }
    const recordedAt = new Date(Date.now() - 3_600_000).toISOString();
    const record = {
      id,
      title: "Launch sync",
      created_at: recordedAt,
      recorded_at: recordedAt,
      meeting_length: 2_700,
      source: "desktop",
      folder_id: null,
      user_notes: "",
      attachments_count: 0,
      summaries: [],
      ...(records().get(id) ?? {}),
    };
    service.life.delete(id);
    applyStage(record, stage);
    Object.assign(record, fields);
    records().set(id, record);
    res.json(200, { meeting: record });
  });

  service.rawRoute("POST", "/__fake-life/advance", (req, res) => {
    const { id, to } = req.body ?? {};
    const record = records().get(id);
    if (!record) return notFound(res);
    const life = lifeOf(id);
    if (life.pendingRewrite && !to) {
      const { templateId, templateName } = life.pendingRewrite;
      life.pendingRewrite = null;
      for (const s of record.summaries ?? []) s.is_primary = false;
      const summary = summaryRecord(record.title ?? "Meeting", { template_id: templateId, template_name: templateName });
      summary.summary = summary.summary.replace("## Overview", "## Overview (rewritten)");
      record.summaries = [summary, ...(record.summaries ?? [])];
      record.summarize_status = "completed";
      record.summary_stale_at = null;
      emitJob(record, "job_completed", "summary");
      res.json(200, { stage: life.stage, summary_id: summary.id });
      return;
    }
    const current = STAGES.indexOf(life.stage ?? "queued");
    const next = to ?? STAGES[Math.min(STAGES.length - 1, Math.max(0, current) + 1)];
    applyStage(record, next);
    if (next === "transcribing") emitJob(record, "job_started", "transcription");
    if (next === "summarizing") emitJob(record, "job_completed", "transcription");
    if (next === "ready") emitJob(record, "job_completed", "summary");
    if (next.endsWith("_failed")) emitJob(record, "job_failed", next.startsWith("summary") ? "summary" : "transcription");
    res.json(200, { stage: next });
  });



  service.rawRoute("GET", "/__fake-life/meetings/:id", (req, res) => {
    const record = records().get(req.params.id);
    if (!record) return notFound(res);
    res.json(200, { meeting: record, life: { ...lifeOf(req.params.id), visuals: [...lifeOf(req.params.id).visuals.values()] } });
  });

  // -- The meeting -------------------------------------------------------------------------------

  service.route("DELETE", "/meetings/:id", (req, res) => {
    if (!meetingOf(req, res)) return;
    records().delete(req.params.id);
    service.life.delete(req.params.id);
    res.empty(204);
  });

  service.route("POST", "/meetings/:id/restore", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    Object.assign(record, { discarded: false, user_kept: true });
    res.json(200, { ok: true });
  });

  service.route("POST", "/meetings/:id/retry", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    if (req.body?.stage !== "summary") {
      res.json(400, { error: { message: "stage must be summary", code: "invalid_body" } });
      return;
    }
    Object.assign(record, { summarize_status: "queued", status: "in_progress", processing_started_at: new Date().toISOString() });
    lifeOf(record.id).stage = "summarizing";
    res.json(202, { ok: true });
  });

  // -- Summaries ---------------------------------------------------------------------------------

  service.route("GET", "/meetings/:id/summaries", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    res.json(200, { summaries: record.summaries ?? [] });
  });

  service.route("POST", "/meetings/:id/summaries", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const templateId = typeof req.body?.templateId === "string" ? req.body.templateId : null;
    const template = templateId === null ? undefined : service.templates?.get(templateId);
    lifeOf(record.id).pendingRewrite = { templateId, templateName: template?.name ?? null };
    record.summarize_status = "in_progress";
    res.json(202, { ok: true });
  });

  service.route("PUT", "/meetings/:id/summary", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const { summary, base_summary_id: base } = req.body ?? {};
    if (typeof summary !== "string" || summary.trim() === "") {
      res.json(400, { error: { message: "Notes can't be empty", code: "invalid_body" } });
      return;
    }
    const previous = (record.summaries ?? []).find((s) => s.id === base) ?? (record.summaries ?? [])[0];
    for (const s of record.summaries ?? []) s.is_primary = false;
    const saved = { ...summaryRecord(record.title ?? "Meeting"), summary, template_id: previous?.template_id ?? null, template_name: previous?.template_name ?? null, edited: true };
    record.summaries = [saved, ...(record.summaries ?? [])];
    res.json(200, { id: saved.id, summary: saved });
  });

  // -- Transcript and speakers -------------------------------------------------------------------

  service.route("PATCH", "/meetings/:id/transcript/segments", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const list = transcriptSegments(record);
    const edits = req.body?.edits;
    if (!list || !Array.isArray(edits) || edits.length === 0) {
      res.json(400, { error: { message: "edits are required", code: "invalid_body" } });
      return;
    }
    const changed = [];
    for (const edit of edits) {
      const segment = typeof edit.segment_id === "string" ? list.find((s) => s.id === edit.segment_id) : list.find((s, i) => (s.index ?? i) === edit.index);
      if (!segment || (edit.text === undefined && edit.speaker === undefined)) {
        res.json(400, { error: { message: "An edit names no segment of this meeting", code: "invalid_body" } });
        return;
      }
      if (typeof edit.text === "string") segment.text = edit.text;
      if (typeof edit.speaker === "string") segment.speaker = edit.speaker;
      changed.push({ id: segment.id, index: segment.index, speaker: segment.speaker, text: segment.text });
    }
    record.summary_stale_at = (record.summaries ?? []).length ? new Date().toISOString() : null;
    res.json(200, { segments: changed, summary_stale_at: record.summary_stale_at });
  });

  service.route("GET", "/meetings/:id/speakers", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const map = record.transcription?.speaker_map ?? {};
    const bySpeaker = new Map();
    for (const s of transcriptSegments(record) ?? []) {
      if (typeof s.speaker !== "string" || !/^SPEAKER_\d+$/.test(s.speaker)) continue;
      const entry = bySpeaker.get(s.speaker) ?? { speaker_id: s.speaker, snippets: [], first: s.start ?? 0 };
      if (entry.snippets.length < 3) entry.snippets.push({ text: s.text, start: s.start, end: s.end, duration_sec: (s.end ?? 0) - (s.start ?? 0) });
      bySpeaker.set(s.speaker, entry);
    }
    const speakers = [...bySpeaker.values()].map((e) => ({
      speaker_id: e.speaker_id,
      label: `Speaker ${Number(e.speaker_id.slice(8))}`,
      display_name: map[e.speaker_id] ?? null,
      snippets: e.snippets,
      scoped_ids: [e.speaker_id],
      first_seen_at: e.first,
    }));
    res.json(200, {
      speakers,
      speaker_map: map,
      recent_names: ["Priya Raman", "Tom Becker"],
      suggested_names: [{ name: "Marcus Lee", source: "calendar" }, { name: "Ana Souza", source: "summary" }],
      frequent_names: [{ name: "Priya Raman", count: 4 }],
      self_name: "Dana Whitfield",
      speaker_id_version: 2,
    });
  });

  service.route("PATCH", "/meetings/:id/speakers", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const assignments = req.body?.assignments;
    if (!assignments || typeof assignments !== "object" || Array.isArray(assignments)) {
      res.json(400, { error: { message: "assignments are required", code: "invalid_body" } });
      return;
    }
    record.transcription ??= {};
    const map = { ...(record.transcription.speaker_map ?? {}) };
    for (const [id, name] of Object.entries(assignments)) {
      if (name === null) delete map[id];
      else if (typeof name === "string" && name.trim() !== "") map[id] = name.trim().slice(0, 80);
    }
    record.transcription.speaker_map = map;
    if (req.body.regenerate_summary === true) lifeOf(record.id).pendingRewrite = { templateId: null, templateName: null };
    res.json(200, { speaker_map: map });
  });

  // -- Sharing and downloads ---------------------------------------------------------------------

  service.route("GET", "/meetings/:id/share", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    res.json(200, { share: lifeOf(record.id).share });
  });

  service.route("POST", "/meetings/:id/share", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const life = lifeOf(record.id);
    const body = req.body ?? {};
    if (typeof body.include_transcript === "boolean") {
      if (!life.share) {
        res.json(404, { error: { message: "No link to change", code: "share_not_found" } });
        return;
      }
      life.share = { ...life.share, include_transcript: body.include_transcript };
    } else if (!life.share) {
      const token = randomBytes(9).toString("base64url");
      life.share = {
        url: `https://app.tevlumen.ai/shared/${token}`,
        include_transcript: false,
        expires_at: null,
        created_at: new Date().toISOString(),
        view_count: 0,
        last_viewed_at: null,
      };
    }
    res.json(200, { share: life.share });
  });

  service.route("DELETE", "/meetings/:id/share", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    lifeOf(record.id).share = null;
    res.empty(204);
  });

  service.route("GET", "/meetings/:id/download", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const format = req.query.format;
    if (format !== "md" && format !== "pdf") {
      res.json(400, { error: { message: "format must be md or pdf", code: "invalid_query" } });
      return;
    }
    const summary = (record.summaries ?? [])[0]?.summary ?? "";
    const name = `${record.title ?? "Meeting notes"}.${format}`;
    const disposition = `attachment; filename="${name.replace(/[^\x20-\x7e]|"/g, "_")}"; filename*=UTF-8''${encodeURIComponent(name)}`;
    if (format === "md") {
      res.send(200, summary, { "content-type": "text/markdown; charset=utf-8", "content-disposition": disposition });
    } else {
      res.send(200, Buffer.from(`%PDF-1.4\n% ${record.title}\n%%EOF\n`), { "content-type": "application/pdf", "content-disposition": disposition });
    }
  });

  // -- To-dos, attachments and maps --------------------------------------------------------------

  service.route("GET", "/meetings/:id/action-items", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    res.json(200, { action_items: lifeOf(record.id).actionItems ?? [] });
  });

  service.route("GET", "/meetings/:id/attachments", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    // Files the upload sent (and completed), else those a test put on the record.
    const uploaded = service.uploadMeetings?.get(record.id)?.attachments;
    const list = uploaded
      ? [...uploaded.values()]
          .filter((a) => a.completed)
          .map((a) => ({ id: a.id, file_name: a.fileName, content_type: a.contentType, size_bytes: a.size, download_url: storageAddress(req, a.key) }))
      : (record.attachments ?? []);
    res.json(200, { attachments: list });
  });

  service.route("GET", "/meetings/:id/visuals", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    res.json(200, { visuals: [...lifeOf(record.id).visuals.values()] });
  });

  service.route("POST", "/meetings/:id/visuals", (req, res) => {
    const record = meetingOf(req, res);
    if (!record) return;
    const template = req.body?.template;
    if (!["timeline", "decisions", "people", "questions"].includes(template)) {
      res.json(400, { error: { message: "Unknown template", code: "invalid_body" } });
      return;
    }
    const visual = visualFor(template, record);
    lifeOf(record.id).visuals.set(template, visual);
    res.json(200, { visual });
  });

}

