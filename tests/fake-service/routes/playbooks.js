// Playbooks: the library (Tev's own and the person's), commands, sharing by link and streamed
// test runs. Playbook runs themselves go through the chat paths (routes/ask.js), which read
// service.playbooks and service.recentPlaybookIds.
//
// Own playbooks seeded at reset belong to "user-1", the first person the control path signs in.
// Test runs answer by their input: a prompt or input with "slow" streams for a minute (for
// Stop); "midway" ends with an "error" message. Meetings must be "completed" to be tested on.

import { randomBytes, randomUUID } from "node:crypto";
import { deltas, streamNdjson } from "../lib/ndjson.js";

const SLUG = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const FIELDS = [
  "name",
  "description",
  "prompt",
  "scope",
  "category",
  "slug",
  "contextMode",
  "lookbackDays",
  "includeActionItems",
  "outputFormat",
  "toolkits",
  "requiresToolkits",
  "inputHint",
  "inputRequired",
  "skill",
  "skillOptions",
];

function playbook(fields) {
  const now = new Date(Date.now() - 86_400_000 * 3).toISOString();
  return {
    id: randomUUID(),
    slug: "",
    name: "",
    description: "",
    prompt: "",
    scope: "global",
    category: null,
    accent: "slate",
    isFeatured: false,
    featuredRank: null,
    toolkits: [],
    requiresToolkits: false,
    missingToolkits: [],
    contextMode: "auto",
    lookbackDays: null,
    includeActionItems: false,
    outputFormat: "document",
    inputHint: null,
    inputRequired: false,
    skill: null,
    skillOptions: null,
    version: 1,
    isActive: true,
    createdAt: now,
    updatedAt: now,
    source: "core",
    ownerId: null,
    usageCount: 0,
    userUseCount: 0,
    lastUsedAt: null,
    savedBy: new Set(),
    shareToken: null,
    sharedAt: null,
    ...fields,
  };
}

function seed() {
  return [
    playbook({ slug: "decisions", name: "Key decisions", description: "Every decision from your recent meetings, with who made it.", prompt: "List the decisions made in my meetings.", category: "across_meetings", isFeatured: true, featuredRank: 2, usageCount: 1950, accent: "violet" }),
    playbook({ slug: "follow-up", name: "Follow-up email", description: "A short follow-up email to send after the call.", prompt: "Write a follow-up email for this meeting.", scope: "meeting", category: "after_meeting", isFeatured: true, featuredRank: 1, usageCount: 12500, inputHint: "Who is it for?", accent: "sky" }),
    playbook({ slug: "prep", name: "Prep for my next meeting", description: "What to know before your next call.", prompt: "Prepare me for my next meeting.", category: "before_meeting", isFeatured: true, usageCount: 640, accent: "amber" }),
    playbook({ slug: "launch-slides", name: "Launch slides", description: "A short deck of the meeting's decisions.", prompt: "Make slides of the decisions.", scope: "meeting", category: "create", skill: "slides", skillOptions: { theme: "ink" }, usageCount: 1_250_000, accent: "rose" }),
    playbook({ slug: "notion-sync", name: "Sync to Notion", description: "Files the notes in your Notion workspace.", prompt: "Put the notes into Notion.", category: "with_apps", toolkits: ["notion"], requiresToolkits: true, missingToolkits: ["notion"], accent: "emerald" }),
    playbook({ slug: "weekly-review", name: "Weekly review", description: "Your week in meetings: themes, open questions and to-dos.", prompt: "Review my week.", contextMode: "recent_meetings", lookbackDays: 7, includeActionItems: true, usageCount: 310 }),
    // Someone else's playbook, shared by link ("/playbooks/shared/shared-by-sam").
    playbook({ slug: "client-debrief", name: "Client debrief", description: "What the client asked for, across your calls.", prompt: "Debrief my client calls.", category: "across_meetings", source: "own", ownerId: "user-2", shareToken: "shared-by-sam", sharedAt: new Date().toISOString(), accent: "sky" }),
    playbook({ slug: "standup", name: "Standup notes", description: "Yesterday, today, blockers.", prompt: "Write standup notes from this meeting.", scope: "meeting", category: "after_meeting", source: "own", ownerId: "user-1", usageCount: 4, userUseCount: 4, accent: "amber" }),
  ];
}

export default function register(service) {
  service.onReset((s) => {
    s.playbooks = new Map(seed().map((p) => [p.id, p]));
    s.recentPlaybookIds = [];
  });

  function view(p, user) {
    const { ownerId, savedBy, ...rest } = p;
    return { ...rest, source: ownerId === null ? "core" : "own", saved: savedBy.has(user.id), shareToken: ownerId === user.id ? p.shareToken : null };
  }

  function visible(p, user) {
    return p.ownerId === null || p.ownerId === user.id;
  }

  function find(req, res, user) {
    const p = service.playbooks.get(req.params.id);
    if (!p || !visible(p, user)) {
      res.json(404, { error: { message: "Playbook not found", code: "playbook_not_found" } });
      return null;
    }
    return p;
  }

  function uniqueSlug(slug, except) {
    let out = slug;
    for (let i = 2; [...service.playbooks.values()].some((p) => p.slug === out && p !== except); i++) out = `${slug}-${i}`.slice(0, 40);
    return out;
  }

  /** Checks the fields of a create or an update; answers 400 itself. */
  function validate(fields, res, creating) {
    const bad = (message) => {
      res.json(400, { error: { message, code: "invalid_body" } });
      return false;
    };
    if (creating || "name" in fields) {
      if (typeof fields.name !== "string" || fields.name.trim() === "" || fields.name.length > 60) return bad('"name" must be 1 to 60 characters');
    }
    if (creating || "prompt" in fields) {
      if (typeof fields.prompt !== "string" || fields.prompt.trim() === "" || fields.prompt.length > 8000) return bad('"prompt" must be 1 to 8000 characters');
    }
    if ("slug" in fields && (typeof fields.slug !== "string" || fields.slug.length < 2 || fields.slug.length > 40 || !SLUG.test(fields.slug))) {
      return bad('"slug" is not a valid command');
    }
    if ("lookbackDays" in fields && (!Number.isInteger(fields.lookbackDays) || fields.lookbackDays < 1 || fields.lookbackDays > 90)) {
      return bad('"lookbackDays" must be 1 to 90');
    }
    return true;
  }

  function pick(body) {
    return Object.fromEntries(FIELDS.filter((k) => k in body).map((k) => [k, body[k]]));
  }

  service.route("GET", "/playbooks", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const { view: which = "discover", scope, category, q } = req.query;
    let list = [...service.playbooks.values()].filter((p) => visible(p, user));
    if (which === "mine") list = list.filter((p) => p.ownerId === user.id || p.savedBy.has(user.id));
    else list = list.filter((p) => p.ownerId === null);
    if (scope) list = list.filter((p) => p.scope === scope);
    if (category) list = list.filter((p) => (p.category ?? "") === category);
    if (q) list = list.filter((p) => `${p.name} ${p.description} ${p.slug}`.toLowerCase().includes(q.toLowerCase()));
    res.json(200, { playbooks: list.map((p) => view(p, user)) });
  });

  service.route("GET", "/playbooks/commands", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const commands = [...service.playbooks.values()]
      .filter((p) => p.isActive && (p.ownerId === user.id || p.ownerId === null))
      .map((p) => {
        const v = view(p, user);
        return {
          id: v.id,
          slug: v.slug,
          name: v.name,
          description: v.description,
          scope: v.scope,
          source: v.source,
          inputRequired: v.inputRequired,
          inputHint: v.inputHint,
          toolkits: v.toolkits,
          missingToolkits: v.missingToolkits,
          requiresToolkits: v.requiresToolkits,
          skill: v.skill,
          skillOptions: v.skillOptions ?? null,
          isActive: v.isActive,
          isFeatured: v.isFeatured,
          featuredRank: v.featuredRank,
        };
      });
    res.json(200, { commands, recentIds: service.recentPlaybookIds });
  });

  service.route("POST", "/playbooks/test", async (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const body = req.body ?? {};
    if (typeof body.prompt !== "string" || body.prompt.trim() === "") {
      res.json(400, { error: { message: '"prompt" is required', code: "invalid_body" } });
      return;
    }
    // A test of someone else's playbook needs its live share token.
    if (body.shareToken !== undefined && ![...service.playbooks.values()].some((p) => p.shareToken !== null && p.shareToken === body.shareToken)) {
      res.json(404, { error: { message: "Shared playbook not found", code: "playbook_not_found" } });
      return;
    }
    const input = typeof body.input === "string" ? body.input : "";
    if (body.inputRequired === true && input === "") {
      res.json(400, { error: { message: "This playbook needs input to run.", code: "playbook_input_required" } });
      return;
    }
    if (Array.isArray(body.toolkits) && body.toolkits.includes("notion") && body.requiresToolkits === true) {
      res.json(400, { error: { message: "Connect Notion to run this playbook.", code: "playbook_apps_missing", toolkits: ["notion"] } });
      return;
    }
    if (body.scope === "meeting") {
      const meeting = service.store.meetings.get(String(body.meetingId ?? ""));
      if (!meeting) {
        res.json(404, { error: { message: "Meeting not found", code: "meeting_not_found" } });
        return;
      }
      const status = meeting.transcribe_status ?? meeting.status ?? "completed";
      if (status !== "completed") {
        res.json(409, { error: { message: "The meeting is still being processed.", code: "meeting_not_ready" } });
        return;
      }
    }
    const steps = [{ json: { type: "status", label: "Testing your playbook" } }];
    const words = `${body.prompt} ${input}`.toLowerCase();
    if (words.includes("slow")) {
      for (let i = 0; i < 150; i++) steps.push({ json: { type: "delta", text: `Line ${i}. ` } }, { pause: 400 });
    } else if (words.includes("midway")) {
      steps.push({ json: { type: "delta", text: "Part of a test answer " } });
      steps.push({ json: { type: "error", message: "The test stopped.", code: "model_error" } });
    } else {
      const text = `## ${body.name ?? "Test run"}\n\nFollowing “${body.prompt.trim()}”${input ? ` for ${input}` : ""}:\n\n- A first finding\n- A second finding`;
      for (const d of deltas(text)) steps.push({ json: { type: "delta", text: d } });
      steps.push({ json: { type: "sources", citations: [{ meeting_id: "0f8fad5b-d9cb-469f-a165-70867728950e", title: "Weekly sync", date: "2026-12-10T10:00:00Z" }] } });
    }
    steps.push({ json: { type: "done" } });
    await streamNdjson(req, res, steps);
  });

  service.route("GET", "/playbooks/shared/:token", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = [...service.playbooks.values()].find((x) => x.shareToken !== null && x.shareToken === req.params.token);
    if (!p) {
      res.json(404, { error: { message: "Shared playbook not found", code: "playbook_not_found" } });
      return;
    }
    res.json(200, { playbook: { ...view(p, user), shareToken: null }, isOwner: p.ownerId === user.id });
  });

  service.route("POST", "/playbooks/shared/:token/copy", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = [...service.playbooks.values()].find((x) => x.shareToken !== null && x.shareToken === req.params.token);
    if (!p) {
      res.json(404, { error: { message: "Shared playbook not found", code: "playbook_not_found" } });
      return;
    }
    const copy = playbook({ ...pick(p), slug: uniqueSlug(p.slug), source: "own", ownerId: user.id, createdAt: new Date().toISOString(), updatedAt: new Date().toISOString() });
    service.playbooks.set(copy.id, copy);
    res.json(200, { playbook: view(copy, user) });
  });

  service.route("GET", "/playbooks/:id", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (p) res.json(200, { playbook: view(p, user) });
  });

  service.route("POST", "/playbooks", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const fields = pick(req.body ?? {});
    if (!validate(fields, res, true)) return;
    if (fields.slug && [...service.playbooks.values()].some((p) => p.slug === fields.slug && visible(p, user))) {
      res.json(409, { error: { message: "You already have a playbook with that command.", code: "slug_taken" } });
      return;
    }
    const now = new Date().toISOString();
    const p = playbook({ ...fields, slug: fields.slug ?? uniqueSlug("playbook"), source: "own", ownerId: user.id, createdAt: now, updatedAt: now });
    service.playbooks.set(p.id, p);
    res.json(200, { playbook: view(p, user) });
  });

  service.route("PUT", "/playbooks/:id", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    if (p.ownerId !== user.id) {
      res.json(403, { error: { message: "Tev’s playbooks can’t be edited.", code: "playbook_read_only" } });
      return;
    }
    const fields = pick(req.body ?? {});
    if (!validate(fields, res, false)) return;
    Object.assign(p, fields, { version: p.version + 1, updatedAt: new Date().toISOString() });
    res.json(200, { playbook: view(p, user) });
  });

  service.route("DELETE", "/playbooks/:id", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    if (p.ownerId !== user.id) {
      res.json(403, { error: { message: "Only your own playbooks can be deleted.", code: "playbook_read_only" } });
      return;
    }
    service.playbooks.delete(p.id);
    res.empty(204);
  });

  service.route("POST", "/playbooks/:id/duplicate", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    const name = typeof req.body?.name === "string" && req.body.name.trim() ? req.body.name.trim() : `${p.name} (copy)`.slice(0, 60);
    const now = new Date().toISOString();
    const copy = playbook({ ...pick(p), name, slug: uniqueSlug(`${p.slug}-copy`.slice(0, 40)), source: "own", ownerId: user.id, createdAt: now, updatedAt: now });
    service.playbooks.set(copy.id, copy);
    res.json(200, { playbook: view(copy, user) });
  });

  service.route("PUT", "/playbooks/:id/save", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    p.savedBy.add(user.id);
    res.json(200, { saved: true });
  });

  service.route("DELETE", "/playbooks/:id/save", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    p.savedBy.delete(user.id);
    res.json(200, { saved: false });
  });

  service.route("POST", "/playbooks/:id/share", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    if (p.ownerId !== user.id) {
      res.json(403, { error: { message: "Only your own playbooks can be shared.", code: "playbook_read_only" } });
      return;
    }
    if (!p.shareToken) {
      p.shareToken = randomBytes(12).toString("base64url");
      p.sharedAt = new Date().toISOString();
    }
    res.json(200, { share: { token: p.shareToken, sharedAt: p.sharedAt } });
  });

  service.route("DELETE", "/playbooks/:id/share", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const p = find(req, res, user);
    if (!p) return;
    p.shareToken = null;
    p.sharedAt = null;
    res.empty(204);
  });
}
