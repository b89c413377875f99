// Scheduled tasks: the list, one task, create, change, delete, pause, resume, run now, runs and
// ideas. Runs move from queued to running to finished on their own (or when a test says so) and
// announce themselves on the realtime socket as "task_run_started" and "task_run_completed".
//
// Test-only helpers outside /v1 (never used by the product):
//   POST /__fake-tasks/set     {tasks?, runs?, suggestions?}: replaces the stored records (tasks
//                              and runs are merged over realistic defaults for missing fields)
//   POST /__fake-tasks/config  {auto_runs?, step_ms?, outcome?, summary?, result_markdown?}:
//                              whether runs advance by themselves, how fast, and how they end
//   POST /__fake-tasks/finish  {run_id, status?, error?, skip_reason?}: finishes a run now

import { randomUUID } from "node:crypto";

const PRESETS = new Set(["once", "every_n_hours", "daily", "weekdays", "weekly", "monthly"]);

function validZone(zone) {
  if (typeof zone !== "string" || zone.trim() === "") return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

function parts(ms, zone) {
  const out = {};
  const f = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric" });
  for (const p of f.formatToParts(new Date(ms))) if (p.type !== "literal") out[p.type] = Number(p.value);
  return { y: out.year, m: out.month, d: out.day, hour: out.hour % 24, minute: out.minute };
}

/** The instant a zone's clock reads this day and time (good enough for a test double). */
function zoned(y, m, d, hour, minute, zone) {
  const guess = Date.UTC(y, m - 1, d, hour, minute);
  const p = parts(guess, zone);
  const offset = Date.UTC(p.y, p.m - 1, p.d, p.hour, p.minute) - guess;
  return guess - offset;
}

function nextRun(schedule, zone, now = Date.now()) {
  if (!schedule || !validZone(zone)) return null;
  const today = parts(now, zone);
  const day = (i) => {
    const t = new Date(Date.UTC(today.y, today.m - 1, today.d + i));
    return { y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate(), wd: t.getUTCDay() };
  };
  const at = (c, hour = schedule.hour) => zoned(c.y, c.m, c.d, hour, schedule.minute, zone);
  if (schedule.preset === "once") {
    const [y, m, d] = schedule.date.split("-").map(Number);
    const t = zoned(y, m, d, schedule.hour, schedule.minute, zone);
    return t > now ? t : null;
  }
  for (let i = 0; i <= 62; i++) {
    const c = day(i);
    if (schedule.preset === "weekdays" && (c.wd === 0 || c.wd === 6)) continue;
    if (schedule.preset === "weekly" && c.wd !== schedule.weekday) continue;
    if (schedule.preset === "monthly") {
      const last = new Date(Date.UTC(c.y, c.m, 0)).getUTCDate();
      if (c.d !== Math.min(schedule.day_of_month, last)) continue;
    }
    if (schedule.preset === "every_n_hours") {
      for (let h = schedule.hour; h < 24; h += schedule.interval_hours) if (at(c, h) > now) return at(c, h);
      continue;
    }
    if (at(c) > now) return at(c);
  }
  return null;
}

const iso = (ms) => (ms === null ? null : new Date(ms).toISOString());

/** A schedule as the service accepts it, or an error message. */
function checkSchedule(s) {
  if (!s || typeof s !== "object" || !PRESETS.has(s.preset)) return "Choose how often the task runs.";
  if (!Number.isInteger(s.hour) || s.hour < 0 || s.hour > 23) return "Hour must be between 0 and 23.";
  if (!Number.isInteger(s.minute) || s.minute < 0 || s.minute > 59) return "Minute must be between 0 and 59.";
  if (s.preset === "once" && !/^\d{4}-\d{2}-\d{2}$/.test(String(s.date))) return "Pick a date for a one-time task.";
  if (s.preset === "every_n_hours" && !(Number.isInteger(s.interval_hours) && s.interval_hours >= 1 && s.interval_hours <= 24)) {
    return "The interval must be between 1 and 24 hours.";
  }
  if (s.preset === "weekly" && !(Number.isInteger(s.weekday) && s.weekday >= 0 && s.weekday <= 6)) return "Choose a weekday.";
  if (s.preset === "monthly" && !(Number.isInteger(s.day_of_month) && s.day_of_month >= 1 && s.day_of_month <= 31)) {
    return "The day of month must be between 1 and 31.";
  }
  return null;
}

function refuse(res, status, message, code, extra = {}) {
  res.json(status, { error: { message, ...(code ? { code } : {}), ...extra } });
}

const DAY = 86_400_000;

function defaultTasks(now) {
  const base = {
    timezone: "Europe/Berlin",
    toolkits: [],
    deliver_email: false,
    deliver_push: false,
    consecutive_failures: 0,
    paused_reason: null,
    last_run_status: null,
  };
  return [
    {
      ...base,
      id: "task-brief",
      title: "Morning brief",
      instructions:
        "Every weekday morning, brief me on the meetings I have today and what we last discussed with each person.",
      schedule: { preset: "weekdays", hour: 8, minute: 10 },
      status: "active",
      toolkits: ["google_calendar"],
      deliver_email: true,
      last_run_at: iso(now - DAY),
      last_run_status: "succeeded",
      run_count: 12,
      created_at: iso(now - 30 * DAY),
      updated_at: iso(now - 2 * DAY),
    },
    {
      ...base,
      id: "task-friday",
      title: null,
      instructions: "Sum up this week's decisions and open questions across all my meetings, grouped by project.",
      schedule: { preset: "weekly", weekday: 5, hour: 16, minute: 30 },
      status: "active",
      run_count: 3,
      last_run_at: iso(now - 6 * DAY),
      last_run_status: "succeeded",
      created_at: iso(now - 20 * DAY),
      updated_at: iso(now - 20 * DAY),
    },
    {
      ...base,
      id: "task-crm",
      title: "Sync notes to Notion",
      instructions: "Copy the action items of yesterday's client calls into my Notion tracker.",
      schedule: { preset: "daily", hour: 7, minute: 0 },
      status: "paused",
      paused_reason: "auto_failures",
      toolkits: ["notion"],
      consecutive_failures: 3,
      run_count: 9,
      last_run_at: iso(now - 3 * DAY),
      last_run_status: "failed",
      created_at: iso(now - 40 * DAY),
      updated_at: iso(now - 3 * DAY),
    },
    {
      ...base,
      id: "task-once",
      title: "Board prep",
      instructions: "Draft talking points for the board meeting from last month's finance reviews.",
      schedule: { preset: "once", date: new Date(now - 10 * DAY).toISOString().slice(0, 10), hour: 9, minute: 0 },
      status: "completed",
      run_count: 1,
      last_run_at: iso(now - 10 * DAY),
      last_run_status: "succeeded",
      created_at: iso(now - 12 * DAY),
      updated_at: iso(now - 10 * DAY),
    },
  ];
}

function defaultRuns(now) {
  const run = (id, taskId, ago, fields) => ({
    id,
    task_id: taskId,
    scheduled_for: iso(now - ago),
    trigger: "schedule",
    status: "succeeded",
    skip_reason: null,
    error: null,
    started_at: iso(now - ago + 2_000),
    finished_at: iso(now - ago + 95_000),
    created_at: iso(now - ago),
    result_markdown: null,
    summary: null,
    model: "tev-default",
    ...fields,
  });
  return [
    run("run-brief-1", "task-brief", DAY, {
      summary: "Three meetings today: design review, Acme renewal, 1:1 with Priya.",
      result_markdown:
        "## Today\n\n- **10:00 Design review**: last time you agreed to cut the export dialog.\n- **13:30 Acme renewal**: they asked for a discount on seats.\n- **16:00 1:1 with Priya**: follow up on the hiring plan.",
    }),
    run("run-brief-2", "task-brief", 2 * DAY, { summary: "A quiet day: one meeting.", result_markdown: "Only one meeting today: **Weekly sync**." }),
    run("run-brief-3", "task-brief", 3 * DAY, { status: "skipped", skip_reason: "missed_window", started_at: null, finished_at: null }),
    run("run-crm-1", "task-crm", 3 * DAY, { status: "failed", error: "deadline", finished_at: iso(now - 3 * DAY + 600_000) }),
  ];
}

const SUGGESTIONS = [
  {
    id: "idea-brief",
    category: "Morning & daily rhythm",
    title: "Morning brief",
    description: "Your day's meetings and what you last discussed.",
    instructions: "Every weekday morning, brief me on the meetings I have today and what we last discussed with each person.",
    schedule: { preset: "weekdays", hour: 8, minute: 0 },
    toolkits: ["google_calendar"],
    accent: "amber",
    glyph: "☀️",
  },
  {
    id: "idea-week",
    category: "Weekly reviews & planning",
    title: "Friday wrap-up",
    description: "Decisions and open questions of the week.",
    instructions: "Sum up this week's decisions and open questions across my meetings.",
    schedule: { preset: "weekly", weekday: 5, hour: 16, minute: 0 },
    toolkits: [],
    accent: "violet",
    glyph: "🗓️",
  },
  {
    id: "idea-slack",
    category: "Share & sync",
    title: "Post to <channel>",
    description: "Share yesterday's action items with the team.",
    instructions: "Post yesterday's action items to <channel> in Slack.",
    schedule: { preset: "daily", hour: 9, minute: 0 },
    toolkits: ["slack"],
    accent: "sky",
    glyph: "💬",
  },
  {
    id: "idea-tidy",
    category: "housekeeping ",
    title: "Monthly tidy-up",
    description: "Open to-dos older than a month.",
    instructions: "On the last day of each month, list my open to-dos older than a month.",
    schedule: { preset: "monthly", day_of_month: 31, hour: 17, minute: 0 },
    toolkits: [],
    accent: "emerald",
    glyph: "🧹",
  },
];

export default function register(service) {
  service.onReset((s) => {
    const now = Date.now();
    s.tasks = new Map(defaultTasks(now).map((t) => [t.id, t]));
    s.taskRuns = defaultRuns(now);
    s.taskSuggestions = SUGGESTIONS.map((x) => ({ ...x }));
    s.taskConfig = { auto_runs: true, step_ms: 1_500, outcome: "succeeded", summary: "Done: two meetings summarised.", result_markdown: "## Result\n\n- First finding\n- Second finding" };
    for (const timer of s.taskTimers ?? []) clearTimeout(timer);
    s.taskTimers = [];
  });

  const present = (task) => ({ ...task, next_run_at: task.status === "active" ? iso(nextRun(task.schedule, task.timezone)) : null });
  const connected = () => {
    const list = service.integrations;
    return list ? new Set([...list.values()].filter((i) => i.status === "connected").map((i) => i.toolkit)) : null;
  };

  function checkBody(body, res, { partial, current }) {
    if (!partial || "instructions" in body) {
      const text = typeof body.instructions === "string" ? body.instructions.trim() : "";
      if (text === "") return refuse(res, 422, "Instructions are required.", "validation_error"), false;
      if (text.length > 8000) return refuse(res, 422, "Instructions must be 8,000 characters or fewer.", "validation_error"), false;
    }
    if ("title" in body && body.title !== null && (typeof body.title !== "string" || body.title.trim().length > 80)) {
      return refuse(res, 422, "Title must be 80 characters or fewer.", "validation_error"), false;
    }
    if (partial && ("schedule" in body) !== ("timezone" in body)) {
      return refuse(res, 400, "schedule and timezone are sent together.", "validation_error"), false;
    }
    if (!partial || "schedule" in body) {
      if (!validZone(body.timezone)) return refuse(res, 422, "Unknown timezone.", "validation_error"), false;
      const problem = checkSchedule(body.schedule);
      if (problem) return refuse(res, 422, problem, "validation_error"), false;
      if (body.schedule.preset === "once" && nextRun(body.schedule, body.timezone) === null) {
        return refuse(res, 422, "That time is in the past.", "schedule_in_past"), false;
      }
    }
    const toolkits = "toolkits" in body ? body.toolkits : current?.toolkits;
    const have = connected();
    if (Array.isArray(toolkits) && have) {
      const missing = toolkits.filter((t) => !have.has(t));
      if (missing.length > 0 && (!partial || "toolkits" in body)) {
        return refuse(res, 400, "Some apps are not connected.", "toolkit_not_connected", { toolkits: missing }), false;
      }
    }
    return true;
  }

  function advance(run, status, fields = {}) {
    Object.assign(run, { status, ...fields });
    const task = service.tasks.get(run.task_id);
    if (status === "running") {
      run.started_at = new Date().toISOString();
      service.emit("task_run_started", { task_id: run.task_id, run_id: run.id });
      return;
    }
    run.finished_at = new Date().toISOString();
    if (status === "succeeded") {
      run.summary ??= service.taskConfig.summary;
      run.result_markdown ??= service.taskConfig.result_markdown;
    }
    if (task) {
      task.last_run_at = run.started_at ?? run.finished_at;
      task.last_run_status = status;
      task.run_count += 1;
      if (task.schedule?.preset === "once" && run.trigger === "schedule") task.status = "completed";
    }
    service.emit("task_run_completed", { task_id: run.task_id, run_id: run.id, status });
  }

  function schedule(fn, ms) {
    const timer = setTimeout(fn, ms);
    service.taskTimers.push(timer);
  }

  service.route("GET", "/scheduled-tasks", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const status = req.query.status;
    const tasks = [...service.tasks.values()].filter((t) => !status || t.status === status).map(present);
    res.json(200, { tasks });
  });

  service.route("GET", "/scheduled-tasks/suggestions", (req, res) => {
    if (!service.requireUser(req, res)) return;
    res.json(200, { suggestions: service.taskSuggestions });
  });

  service.route("POST", "/scheduled-tasks", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const body = req.body ?? {};
    if (!checkBody(body, res, { partial: false })) return;
    const now = new Date().toISOString();
    const task = {
      id: randomUUID(),
      title: typeof body.title === "string" && body.title.trim() !== "" ? body.title.trim() : null,
      instructions: body.instructions.trim(),
      schedule: body.schedule,
      timezone: body.timezone,
      status: "active",
      paused_reason: null,
      toolkits: Array.isArray(body.toolkits) ? body.toolkits : [],
      deliver_email: body.deliver_email === true,
      deliver_push: body.deliver_push === true,
      last_run_at: null,
      last_run_status: null,
      consecutive_failures: 0,
      run_count: 0,
      created_at: now,
      updated_at: now,
    };
    service.tasks.set(task.id, task);
    res.json(201, { task: present(task) });
  });

  const taskOf = (req, res) => {
    if (!service.requireUser(req, res)) return null;
    const task = service.tasks.get(req.params.id);
    if (!task) refuse(res, 404, "Task not found", "scheduled_task_not_found");
    return task ?? null;
  };

  service.route("GET", "/scheduled-tasks/:id", (req, res) => {
    const task = taskOf(req, res);
    if (task) res.json(200, { task: present(task) });
  });

  service.route("PATCH", "/scheduled-tasks/:id", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    const body = req.body ?? {};
    if (!checkBody(body, res, { partial: true, current: task })) return;
    for (const key of ["instructions", "schedule", "timezone", "toolkits", "deliver_email", "deliver_push"]) {
      if (key in body) task[key] = typeof body[key] === "string" ? body[key].trim() : body[key];
    }
    if ("title" in body) task.title = body.title === null ? null : body.title.trim() || null;
    // A one-time task that already ran is active again once it has a new time.
    if ("schedule" in body && task.status === "completed") task.status = "active";
    task.updated_at = new Date().toISOString();
    res.json(200, { task: present(task) });
  });

  service.route("DELETE", "/scheduled-tasks/:id", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    service.tasks.delete(task.id);
    service.taskRuns = service.taskRuns.filter((r) => r.task_id !== task.id);
    res.empty(204);
  });

  service.route("POST", "/scheduled-tasks/:id/pause", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    if (task.status === "completed") return refuse(res, 409, "This task has already run.", "scheduled_task_completed");
    Object.assign(task, { status: "paused", paused_reason: "user", updated_at: new Date().toISOString() });
    res.json(200, { task: present(task) });
  });

  service.route("POST", "/scheduled-tasks/:id/resume", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    if (task.status === "completed") return refuse(res, 409, "This task has already run.", "scheduled_task_completed");
    if (task.schedule?.preset === "once" && nextRun(task.schedule, task.timezone) === null) {
      return refuse(res, 409, "The scheduled time has passed.", "schedule_in_past");
    }
    Object.assign(task, { status: "active", paused_reason: null, consecutive_failures: 0, updated_at: new Date().toISOString() });
    res.json(200, { task: present(task) });
  });

  service.route("POST", "/scheduled-tasks/:id/run", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    const now = new Date().toISOString();
    const run = {
      id: randomUUID(),
      task_id: task.id,
      scheduled_for: now,
      trigger: "manual",
      status: "queued",
      skip_reason: null,
      error: null,
      started_at: null,
      finished_at: null,
      created_at: now,
      result_markdown: null,
      summary: null,
      model: "tev-default",
    };
    service.taskRuns.unshift(run);
    if (service.taskConfig.auto_runs) {
      const step = service.taskConfig.step_ms;
      schedule(() => advance(run, "running"), step);
      schedule(() => {
        const outcome = service.taskConfig.outcome;
        advance(run, outcome, outcome === "failed" ? { error: "deadline" } : {});
      }, 2 * step);
    }
    res.json(202, { run });
  });

  service.route("GET", "/scheduled-tasks/:id/runs", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    const limit = Math.min(Math.max(Number(req.query.limit) || 20, 1), 100);
    let runs = service.taskRuns.filter((r) => r.task_id === task.id).sort((a, b) => b.created_at.localeCompare(a.created_at));
    if (req.query.before) runs = runs.filter((r) => r.created_at < req.query.before);
    res.json(200, { runs: runs.slice(0, limit).map(({ result_markdown, ...r }) => r) });
  });

  service.route("GET", "/scheduled-tasks/:id/runs/:runId", (req, res) => {
    const task = taskOf(req, res);
    if (!task) return;
    const run = service.taskRuns.find((r) => r.task_id === task.id && r.id === req.params.runId);
    if (!run) return refuse(res, 404, "Run not found", "run_not_found");
    res.json(200, { run });
  });

  service.rawRoute("POST", "/__fake-tasks/set", (req, res) => {
    const body = req.body ?? {};
    const now = Date.now();
    const template = defaultTasks(now)[0];
    if (Array.isArray(body.tasks)) {
      service.tasks = new Map(body.tasks.map((t, i) => [t.id ?? `task-${i}`, { ...template, title: null, ...t, id: t.id ?? `task-${i}` }]));
    }
    if (Array.isArray(body.runs)) {
      const runTemplate = defaultRuns(now)[0];
      service.taskRuns = body.runs.map((r, i) => ({ ...runTemplate, summary: null, result_markdown: null, ...r, id: r.id ?? `run-${i}` }));
    }
    if (Array.isArray(body.suggestions)) service.taskSuggestions = body.suggestions;
    res.json(200, { tasks: [...service.tasks.values()].map(present) });
  });

  service.rawRoute("POST", "/__fake-tasks/config", (req, res) => {
    Object.assign(service.taskConfig, req.body ?? {});
    res.json(200, service.taskConfig);
  });

  service.rawRoute("POST", "/__fake-tasks/finish", (req, res) => {
    const { run_id: runId, status = "succeeded", ...fields } = req.body ?? {};
    const run = service.taskRuns.find((r) => r.id === runId);
    if (!run) return refuse(res, 404, "no such run");
    if (!run.started_at) run.started_at = new Date().toISOString();
    advance(run, status, fields);
    res.json(200, { run });
  });
}
