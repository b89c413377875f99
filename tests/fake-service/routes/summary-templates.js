// Summary templates: Tev's built-in formats, the person's own and others' shared ones, the
// person's default, and create, change, duplicate and delete.
//
// Test-only helper outside /v1 (never used by the product):
//   POST /__fake-templates/set  {templates?, default_id?}: replaces the templates (missing fields
//                               take realistic defaults) and the default

import { randomUUID } from "node:crypto";

const FORMATS = new Set(["paragraph", "bullets", "numbered", "checklist", "table", "subsections"]);

function template(fields) {
  const now = new Date().toISOString();
  return {
    id: randomUUID(),
    name: "Untitled",
    description: null,
    globalInstructions: null,
    titleInstruction: null,
    sections: [],
    promptTemplate: null,
    version: 1,
    displayGroup: null,
    isCore: false,
    isUser: false,
    userId: null,
    isPublic: false,
    isActive: true,
    categories: [],
    conversationTypes: [],
    tags: [],
    priority: 0,
    usageCount: 0,
    lastUsedAt: null,
    createdAt: now,
    updatedAt: now,
    ...fields,
  };
}

const section = (title, instruction, format = "bullets", columns) => ({ title, instruction, format, ...(columns ? { columns } : {}) });

function defaults() {
  return [
    template({
      id: "tpl-general",
      name: "General meeting",
      description: "Summary, decisions and action items for any meeting.",
      displayGroup: "Essentials",
      isCore: true,
      sections: [section("Summary", "A short overview", "paragraph"), section("Decisions", "What was decided"), section("Action items", "Who does what", "checklist")],
    }),
    template({
      id: "tpl-standup",
      name: "Standup",
      displayGroup: "Team",
      isCore: true,
      sections: [section("Yesterday", "Done"), section("Today", "Planned"), section("Blockers", "Anything in the way")],
    }),
    template({
      id: "tpl-sales",
      name: "Sales discovery",
      description: "Pains, budget, timeline and next steps.",
      displayGroup: "Sales",
      isCore: true,
      sections: [section("Pains", "Problems the prospect named"), section("Next steps", "Follow-ups", "table", ["Owner", "Task", "Due"])],
    }),
    template({
      id: "tpl-verbatim",
      name: "Free-form notes",
      displayGroup: " ",
      isCore: true,
      promptTemplate: "Write plain notes of the conversation in the speakers' own words.",
    }),
    template({
      id: "tpl-mine",
      name: "Client check-in",
      description: "My format for weekly client calls.",
      isUser: true,
      userId: "user-1",
      sections: [section("Status", "Where the project stands", "paragraph"), section("Risks", "What could go wrong")],
      globalInstructions: "Weekly call with a client about their project.",
    }),
    template({
      id: "tpl-shared",
      name: "Design critique",
      description: "Shared by a colleague.",
      userId: "user-other",
      isPublic: true,
      sections: [section("Feedback", "Points raised"), section("Changes", "What will change", "numbered")],
    }),
  ];
}

function check(body, { partial }) {
  const has = (k) => k in body;
  if (!partial || has("name")) {
    if (typeof body.name !== "string" || body.name.trim() === "") return "Name is required.";
    if (body.name.length > 255) return "Name must be 255 characters or fewer.";
  }
  if (has("sections")) {
    if (!Array.isArray(body.sections) || body.sections.length < 1 || body.sections.length > 20) return "A template has 1 to 20 sections.";
    for (const s of body.sections) {
      if (!s || typeof s.title !== "string" || s.title.trim() === "" || typeof s.instruction !== "string") return "Each section needs a title and instructions.";
      if (!FORMATS.has(s.format)) return `Unknown section format ${s.format}.`;
      if (s.format === "table" && (!Array.isArray(s.columns) || s.columns.length < 2 || s.columns.length > 8)) return "A table has 2 to 8 columns.";
      if (s.format !== "table" && "columns" in s) return "Only tables have columns.";
    }
  }
  if (!partial && !has("sections") && !(typeof body.promptTemplate === "string" && body.promptTemplate.trim() !== "")) {
    return "A template needs sections or instructions.";
  }
  if ("mode" in body) return "mode is not accepted.";
  return null;
}

export default function register(service) {
  service.onReset((s) => {
    s.templates = new Map(defaults().map((t) => [t.id, t]));
    s.defaultTemplateId = "tpl-general";
  });

  const refuse = (res, status, message, code) => res.json(status, { error: { message, ...(code ? { code } : {}) } });
  const own = (t, user) => !t.isCore && t.userId === user.id;
  const visible = (t, user) => t.isCore || t.userId === user.id || t.isPublic;
  const withUser = (t, user) => ({ ...t, isUser: own(t, user) });
  const defaultAnswer = (user) => {
    const t = service.templates.get(service.defaultTemplateId ?? "");
    return { templateId: t ? t.id : null, template: t ? withUser(t, user) : null };
  };

  service.route("GET", "/summary-templates", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const list = [...service.templates.values()].filter((t) => visible(t, user)).map((t) => withUser(t, user));
    res.json(200, { templates: list });
  });

  service.route("GET", "/summary-templates/default", (req, res) => {
    const user = service.requireUser(req, res);
    if (user) res.json(200, defaultAnswer(user));
  });

  service.route("PUT", "/summary-templates/default", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const id = req.body?.templateId;
    const t = typeof id === "string" ? service.templates.get(id) : undefined;
    if (id !== null && (!t || !visible(t, user))) return refuse(res, 404, "Template not found", "template_not_found");
    if (t && !t.isCore && !own(t, user)) return refuse(res, 403, "Shared templates can’t be your default.", "template_not_allowed");
    service.defaultTemplateId = id;
    res.json(200, defaultAnswer(user));
  });

  const find = (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return null;
    const t = service.templates.get(req.params.id);
    if (!t || !visible(t, user)) {
      refuse(res, 404, "Template not found", "template_not_found");
      return null;
    }
    return { user, t };
  };

  service.route("GET", "/summary-templates/:id", (req, res) => {
    const found = find(req, res);
    if (found) res.json(200, withUser(found.t, found.user));
  });

  service.route("POST", "/summary-templates", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const body = req.body ?? {};
    const problem = check(body, { partial: false });
    if (problem) return refuse(res, 422, problem, "validation_error");
    const t = template({
      name: body.name.trim(),
      description: body.description ?? null,
      isPublic: body.isPublic === true,
      sections: body.sections ?? [],
      globalInstructions: body.globalInstructions ?? null,
      titleInstruction: body.titleInstruction ?? null,
      promptTemplate: body.promptTemplate ?? null,
      mode: body.sections ? "structured" : "raw",
      userId: user.id,
    });
    service.templates.set(t.id, t);
    res.json(201, withUser(t, user));
  });

  service.route("PUT", "/summary-templates/:id", (req, res) => {
    const found = find(req, res);
    if (!found) return;
    const { user, t } = found;
    if (!own(t, user)) return refuse(res, 403, "You can only change your own templates.", "template_not_editable");
    const body = req.body ?? {};
    const problem = check(body, { partial: true });
    if (problem) return refuse(res, 422, problem, "validation_error");
    for (const key of ["name", "description", "isPublic", "globalInstructions", "titleInstruction"]) if (key in body) t[key] = body[key];
    if ("sections" in body) Object.assign(t, { sections: body.sections, promptTemplate: null, mode: "structured" });
    if ("promptTemplate" in body) Object.assign(t, { promptTemplate: body.promptTemplate, sections: [], mode: "raw" });
    t.version += 1;
    t.updatedAt = new Date().toISOString();
    res.json(200, withUser(t, user));
  });

  service.route("DELETE", "/summary-templates/:id", (req, res) => {
    const found = find(req, res);
    if (!found) return;
    if (!own(found.t, found.user)) return refuse(res, 403, "You can only delete your own templates.", "template_not_editable");
    service.templates.delete(found.t.id);
    if (service.defaultTemplateId === found.t.id) service.defaultTemplateId = null;
    res.empty(204);
  });

  service.route("POST", "/summary-templates/:id/duplicate", (req, res) => {
    const found = find(req, res);
    if (!found) return;
    const { user, t } = found;
    // Tev's free-text formats are managed by Tev and cannot be copied.
    if (t.isCore && t.sections.length === 0) return refuse(res, 403, "This template can’t be copied.", "template_not_duplicable");
    const name = typeof req.body?.name === "string" && req.body.name.trim() !== "" ? req.body.name.trim() : `${t.name} (copy)`;
    const copy = template({ ...structuredClone(t), id: randomUUID(), name, isCore: false, isPublic: false, userId: user.id, displayGroup: null, usageCount: 0 });
    service.templates.set(copy.id, copy);
    res.json(201, withUser(copy, user));
  });

  service.rawRoute("POST", "/__fake-templates/set", (req, res) => {
    const body = req.body ?? {};
    if (Array.isArray(body.templates)) service.templates = new Map(body.templates.map((f) => template(f)).map((t) => [t.id, t]));
    if ("default_id" in body) service.defaultTemplateId = body.default_id;
    res.json(200, { templates: [...service.templates.values()] });
  });
}
