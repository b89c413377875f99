// The main page's reads and changes: folders, to-dos, daily recaps, the agent tasks' list,
// and shared meetings. Folders live in service.store.folders (id -> record)
// so the meeting reads can name and walk them.
//
// Test-only helpers outside /v1 (never used by the product):
//   POST /__fake-main/seed     {meetings?: number, now?: ISO time}: fills meetings across days and
//                              folders, recaps, to-dos and agent tasks (defaults: 36 meetings, now)
//   POST /__fake-main/folders  {folders: [...]}: replaces the folder list as given (cycles allowed)
//   POST /__fake-main/recaps   {recaps: [...], today?: {...}}: replaces the recaps / today's answer
//   POST /__fake-main/todos    {action_items: [...]}: replaces the to-dos
//   POST /__fake-main/agent-tasks {tasks: [...]}
//   POST /__fake-main/shared   {token, meeting}: a shared meeting

import { randomUUID } from "node:crypto";
import { localDate, SAMPLE_FOLDERS, sampleActionItems, sampleAgentTasks, sampleMeetings, sampleRecaps } from "../lib/sample-data.js";

const MAX_DEPTH = 4;

export default function register(service) {
  service.onReset((s) => {
    s.store.folders = new Map();
    s.recaps = [];
    s.recapToday = null; // null: computed from the recaps
    s.actionItems = [];
    s.shared = new Map();
  });

  // The agent tasks' routes and store belong to the Ask module; seeding replaces what it holds.
  const setAgentTasks = (tasks) => {
    service.agentTasks = new Map(tasks.map((t) => [t.id, { events: [], ...t }]));
  };

  const folders = () => service.store.folders;
  const conflict = (res, message) => res.json(409, { error: { message, code: "folder_name_conflict" } });
  const notFound = (res) => res.json(404, { error: { message: "Folder not found", code: "folder_not_found" } });
  const bad = (res, message) => res.json(400, { error: { message, code: "invalid_body" } });

  const childrenOf = (parentId) => [...folders().values()].filter((f) => (f.parent_id ?? null) === parentId);
  const clash = (parentId, name, exceptId) =>
    childrenOf(parentId).some((f) => f.id !== exceptId && f.name.toLowerCase() === name.toLowerCase());
  const levelOf = (id) => {
    let level = 0;
    const seen = new Set();
    for (let f = folders().get(id); f && !seen.has(f.id); f = folders().get(f.parent_id)) {
      seen.add(f.id);
      level++;
    }
    return level;
  };
  const heightOf = (id, seen = new Set()) => {
    if (seen.has(id)) return 0;
    seen.add(id);
    return 1 + Math.max(0, ...childrenOf(id).map((c) => heightOf(c.id, seen)));
  };
  const isWithin = (id, ancestorId) => {
    const seen = new Set();
    for (let f = folders().get(id); f && !seen.has(f.id); f = folders().get(f.parent_id)) {
      if (f.id === ancestorId) return true;
      seen.add(f.id);
    }
    return false;
  };
  const withCounts = (f) => {
    const meetings = [...service.store.meetings.values()];
    const direct = meetings.filter((m) => m.folder_id === f.id).length;
    const total = meetings.filter((m) => m.folder_id && isWithin(m.folder_id, f.id)).length;
    return { ...f, meeting_count: direct, total_meeting_count: total };
  };
  const now = () => new Date().toISOString();

  service.route("GET", "/folders", (req, res) => {
    if (!service.requireUser(req, res)) return;
    res.json(200, { folders: [...folders().values()].map(withCounts) });
  });

  service.route("POST", "/folders", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const { name, parent_id: parentId = null, description = null } = req.body ?? {};
    if (typeof name !== "string" || name.trim() === "" || name.length > 100) return bad(res, "name is required");
    if (parentId !== null && !folders().has(parentId)) return notFound(res);
    if (parentId !== null && levelOf(parentId) >= MAX_DEPTH) return bad(res, "Folders can be at most four levels deep");
    if (clash(parentId, name.trim(), null)) return conflict(res, "A folder with that name already exists here");
    const folder = {
      id: randomUUID(),
      parent_id: parentId,
      name: name.trim(),
      description: typeof description === "string" ? description.slice(0, 500) : null,
      position: childrenOf(parentId).length,
      created_at: now(),
      updated_at: now(),
    };
    folders().set(folder.id, folder);
    res.json(201, { folder: withCounts(folder) });
  });

  service.route("PATCH", "/folders/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const folder = folders().get(req.params.id);
    if (!folder) return notFound(res);
    const body = req.body ?? {};
    const next = { ...folder };
    if ("name" in body) {
      if (typeof body.name !== "string" || body.name.trim() === "") return bad(res, "name must not be blank");
      next.name = body.name.trim();
    }
    if ("description" in body) next.description = typeof body.description === "string" ? body.description.slice(0, 500) : null;
    if ("parent_id" in body) {
      const parentId = body.parent_id;
      if (parentId !== null && !folders().has(parentId)) return notFound(res);
      if (parentId !== null && (parentId === folder.id || isWithin(parentId, folder.id))) return bad(res, "A folder cannot move into itself");
      if (parentId !== null && levelOf(parentId) + heightOf(folder.id) > MAX_DEPTH) return bad(res, "Folders can be at most four levels deep");
      next.parent_id = parentId;
    }
    if (clash(next.parent_id ?? null, next.name, folder.id)) {
      return conflict(res, "parent_id" in body ? "A folder with that name already exists in the destination" : "A folder with that name already exists here");
    }
    next.updated_at = now();
    folders().set(folder.id, next);
    for (const m of service.store.meetings.values()) if (m.folder_id === folder.id) m.folder = { id: folder.id, name: next.name };
    res.json(200, { folder: withCounts(next) });
  });

  service.route("DELETE", "/folders/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const folder = folders().get(req.params.id);
    if (!folder) return notFound(res);
    const parentId = folder.parent_id ?? null;
    const children = childrenOf(folder.id);
    if (children.some((c) => clash(parentId, c.name, folder.id))) {
      return conflict(res, "A subfolder would clash with a folder of the same name in the destination");
    }
    for (const c of children) c.parent_id = parentId;
    const parent = parentId ? folders().get(parentId) : null;
    for (const m of service.store.meetings.values()) {
      if (m.folder_id !== folder.id) continue;
      m.folder_id = parentId;
      m.folder = parent ? { id: parent.id, name: parent.name } : null;
    }
    folders().delete(folder.id);
    res.empty(204);
  });

  service.route("GET", "/action-items", (req, res) => {
    if (!service.requireUser(req, res)) return;
    res.json(200, { action_items: service.actionItems.filter((a) => a.status === "open" || a.status === "done") });
  });

  service.route("PATCH", "/action-items/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const item = service.actionItems.find((a) => a.id === req.params.id);
    if (!item) return res.json(404, { error: { message: "Action item not found", code: "action_item_not_found" } });
    const status = req.body?.status;
    if (!["open", "done", "dismissed"].includes(status)) return bad(res, "status must be open, done or dismissed");
    item.status = status;
    item.completedAt = status === "done" ? now() : null;
    res.json(200, { action_item: item });
  });

  service.route("GET", "/recaps", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const { from = "0000-00-00", to = "9999-99-99" } = req.query;
    res.json(200, { recaps: service.recaps.filter((r) => r.date >= from && r.date <= to) });
  });

  service.route("GET", "/recaps/today", (req, res) => {
    if (!service.requireUser(req, res)) return;
    if (service.recapToday) return res.json(200, service.recapToday);
    const today = localDate(new Date());
    res.json(200, { date: today, recap: service.recaps.find((r) => r.date === today) ?? null, enabled: true, delivery_hour: 20, next_delivery_at: null });
  });

  // Public: no token.
  service.route("GET", "/shared/:token", (req, res) => {
    const meeting = service.shared.get(req.params.token);
    if (!meeting) return res.json(404, { error: { message: "Share not found", code: "share_not_found" } });
    res.json(200, { meeting });
  });

  const seed = ({ meetings: count = 36, now: at } = {}) => {
    const when = at ? new Date(at) : new Date();
    folders().clear();
    SAMPLE_FOLDERS.forEach((f, i) => folders().set(f.id, { ...f, position: i, created_at: when.toISOString(), updated_at: when.toISOString() }));
    const meetings = sampleMeetings(when, count, (id) => folders().get(id)?.name ?? "");
    for (const m of meetings) service.store.meetings.set(m.id, m);
    service.recaps = sampleRecaps(meetings.slice(0, 60));
    service.actionItems = sampleActionItems(when, meetings);
    setAgentTasks(sampleAgentTasks(when));
    service.shared.set("shared-demo", {
      title: meetings[1]?.title || "Design review",
      created_at: meetings[1]?.created_at ?? when.toISOString(),
      summary_markdown: meetings[1]?.summary_markdown ?? "## Overview\nNotes.",
      transcript_text: meetings[1]?.transcription?.transcript_text ?? null,
    });
    return { meetings: meetings.length, folders: folders().size, recaps: service.recaps.length };
  };

  service.rawRoute("POST", "/__fake-main/seed", (req, res) => res.json(200, seed(req.body ?? {})));
  service.rawRoute("POST", "/__fake-main/folders", (req, res) => {
    folders().clear();
    for (const f of req.body?.folders ?? []) folders().set(f.id, { description: null, position: 0, parent_id: null, ...f });
    res.json(200, { folders: folders().size });
  });
  service.rawRoute("POST", "/__fake-main/recaps", (req, res) => {
    if (Array.isArray(req.body?.recaps)) service.recaps = req.body.recaps;
    if (req.body && "today" in req.body) service.recapToday = req.body.today;
    res.json(200, { recaps: service.recaps.length });
  });
  service.rawRoute("POST", "/__fake-main/todos", (req, res) => {
    service.actionItems = req.body?.action_items ?? [];
    res.json(200, { action_items: service.actionItems.length });
  });
  service.rawRoute("POST", "/__fake-main/agent-tasks", (req, res) => {
    setAgentTasks(req.body?.tasks ?? []);
    res.json(200, { tasks: service.agentTasks.size });
  });
  service.rawRoute("POST", "/__fake-main/shared", (req, res) => {
    service.shared.set(String(req.body?.token), req.body?.meeting ?? {});
    res.json(200, { ok: true });
  });
}
