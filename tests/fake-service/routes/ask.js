// Ask: chat sessions over meetings with streamed answers, proposals and agent tasks.
//
// The answer depends on words in the message, so tests can ask for what they need:
//   "slow"      a delta every 400 ms for a minute (for Stop)
//   "midway"    a few deltas, then an "error" message
//   "broken"    a few deltas, then a line that is not JSON
//   "propos…"   a proposal to confirm ("expired proposal": its confirmation answers 409)
//   "task"      a live agent task card
//   "file"      a card of the newest ready generated file (seed them with /__fake-artifacts/seed)
//   "blocks only"  the usual answer without any text: only its blocks
// A global playbook run on a discarded meeting (`meeting_id`) ends in a "meeting_discarded" error.
//   anything else: a status line, a tool, Markdown with links, sources, a list and suggestions.
// Playbook runs (`playbook_id`) answer with the playbook's name and count a use.
//
// Test-only helpers outside /v1:
//   GET  /__fake-ask/state    {aborted, finished}: streams the client left early or read whole

import { randomUUID } from "node:crypto";
import { deltas, streamNdjson } from "../lib/ndjson.js";

const ANSWER = [
  "## Key decisions\n\n",
  "- Ship the **Grüße** release on Friday — agreed by everyone 🎉\n",
  "- Move the pricing review to next week\n\n",
  "See [the launch deck](https://example.com/deck) and ",
  "[this odd link](javascript:alert(1)).\n",
].join("");

export default function register(service) {
  service.onReset((s) => {
    s.chat = { sessions: new Map(), aborted: 0, finished: 0, proposals: new Map() };
    const now = Date.now();
    s.agentTasks = new Map([
      [
        "task-1",
        {
          id: "task-1",
          title: "Draft the follow-up email",
          status: "waiting_input",
          plan: [
            { title: "Read the meeting", status: "succeeded" },
            { title: "Draft the email", status: "waiting" },
          ],
          result: null,
          error: null,
          question: "Who should the email go to?",
          created_at: new Date(now - 3_600_000).toISOString(),
          updated_at: new Date(now - 600_000).toISOString(),
          action_item_id: null,
          events: [{ id: "e1", kind: "step", title: "Read the meeting", detail: "3 decisions found", created_at: new Date(now - 900_000).toISOString() }],
        },
      ],
    ]);
  });

  function meetingsOf() {
    return [...service.store.meetings.values()];
  }

  function citations() {
    const meetings = meetingsOf().slice(0, 2);
    if (meetings.length === 0) {
      return [{ meeting_id: "0f8fad5b-d9cb-469f-a165-70867728950e", title: "Weekly sync", date: "2026-12-10T10:00:00Z", excerpt: "We ship on Friday." }];
    }
    return meetings.map((m) => ({ meeting_id: m.id, title: m.title ?? "Untitled meeting", date: m.created_at ?? "2026-12-10T10:00:00Z", excerpt: "We ship on Friday." }));
  }

  function sessionFor(user, body, scope, meetingId) {
    const id = typeof body.session_id === "string" ? body.session_id : null;
    if (id && service.chat.sessions.has(id)) return service.chat.sessions.get(id);
    const now = new Date().toISOString();
    const text = String(body.message ?? "").trim() || "Playbook run";
    const session = { id: randomUUID(), userId: user.id, scope, meetingId, title: text.slice(0, 48), created_at: now, updated_at: now, messages: [] };
    service.chat.sessions.set(session.id, session);
    return session;
  }

  function answerSteps(text, session, playbook, pickedMeeting) {
    const steps = [{ json: { type: "session", session_id: session.id } }, { json: { type: "ping" } }];
    const lower = text.toLowerCase();
    if (pickedMeeting?.discarded) {
      // The stream's error names no meeting: the page knows which one it picked.
      steps.push({ json: { type: "error", message: "This meeting was discarded", code: "meeting_discarded" } });
      return steps;
    }
    if (playbook) {
      steps.push({ json: { type: "status", label: `Running ${playbook.name}` } });
      for (const d of deltas(`**${playbook.name}** ran${text ? ` with “${text}”` : ""}.\n\n- First point\n- Second point`)) steps.push({ json: { type: "delta", text: d } });
      steps.push({ json: { type: "done", citations: citations() } });
      return steps;
    }
    if (lower.includes("slow")) {
      for (let i = 0; i < 150; i++) steps.push({ json: { type: "delta", text: `Word ${i} ` } }, { pause: 400 });
      steps.push({ json: { type: "done" } });
      return steps;
    }
    if (lower.includes("midway")) {
      steps.push({ json: { type: "delta", text: "Starting to answer… " } }, { pause: 50 });
      steps.push({ json: { type: "error", message: "The model stopped answering.", code: "model_error" } });
      return steps;
    }
    if (lower.includes("broken")) {
      steps.push({ json: { type: "delta", text: "Half an answer" } });
      steps.push({ raw: "\n{not json at all\n" });
      steps.push({ json: { type: "delta", text: " never shown" } });
      return steps;
    }
    steps.push({ json: { type: "status", label: "Searching your meetings" } });
    steps.push({ json: { type: "tool", id: "tool-1", toolkit: "slack", name: "search", status: "started" } }, { pause: 30 });
    steps.push({ json: { type: "tool", id: "tool-1", toolkit: "slack", name: "search", status: "succeeded" } });
    steps.push({ json: { type: "unknown_future_kind", data: 1 } });
    if (!lower.includes("blocks only")) for (const d of deltas(ANSWER)) steps.push({ json: { type: "delta", text: d } });
    steps.push({ json: { type: "sources", citations: citations() } });
    if (lower.includes("propos")) {
      const id = lower.includes("expired") ? `expired-${randomUUID()}` : `proposal-${randomUUID()}`;
      service.chat.proposals.set(id, "pending");
      steps.push({
        json: {
          type: "ui",
          block: {
            type: "proposal",
            v: 1,
            id,
            action_kind: "slack_message",
            kicker: "Slack",
            title: "Post the decisions to #launch",
            items: [{ title: "Ship on Friday", badges: [{ label: "Decision", tone: "success" }], meta: "From Weekly sync" }],
            status: "pending",
            details: [{ label: "Channel", value: "#launch", multiline: false }],
            warnings: [],
          },
        },
      });
    } else if (lower.includes("task")) {
      steps.push({ json: { type: "ui", block: { type: "task", v: 1, id: "block-task", task_id: "task-1", title: "Draft the follow-up email", status: "running", steps: [] } } });
    } else if (lower.includes("file")) {
      // The newest ready file of any meeting (seed them with /__fake-artifacts/seed).
      const ready = [...(service.artifacts?.values() ?? [])].filter((f) => f.status === "ready").sort((a, b) => b.revision - a.revision);
      if (ready[0]) {
        const { id, outline, ...record } = ready[0];
        steps.push({ json: { type: "ui", block: { ...record, type: "artifact", v: 1, id: `block-${id}`, artifact_id: id } } });
      }
    } else {
      steps.push({
        json: {
          type: "ui",
          block: {
            type: "item_list",
            v: 1,
            id: "list-1",
            title: "Related links",
            rows: [
              { badge: "Doc", title: "Launch checklist", subtitle: "Notion", link: { kind: "external", url: "https://example.com/checklist" } },
              { title: "Suspicious row", subtitle: "Not a web address", link: { kind: "external", url: "javascript:alert(1)" } },
              ...citations().map((c) => ({ badge: "Meeting", title: c.title, link: { kind: "meeting", meeting_id: c.meeting_id } })),
            ],
            footer: "3 items",
          },
        },
      });
      steps.push({ json: { type: "ui", block: { type: "suggestions", v: 1, id: "sugg-1", items: ["Draft a follow-up email", "What is still open?"] } } });
    }
    steps.push({ json: { type: "done", usage: { prompt_tokens: 120, completion_tokens: 80 }, citations: citations() } });
    return steps;
  }

  function storedAnswer(steps) {
    const msg = { content: "", ui_blocks: [], tool_calls: [], citations: [] };
    // An answer the client could not read to its end (a broken line) is not kept.
    if (steps.some((step) => step.raw !== undefined)) return null;
    for (const step of steps) {
      const m = step.json;
      if (!m) continue;
      if (m.type === "delta") msg.content += m.text;
      if (m.type === "ui") {
        // A proposal decided while its answer was still streaming is stored as decided.
        const decided = m.block.type === "proposal" ? service.chat.proposals.get(m.block.id) : undefined;
        msg.ui_blocks.push(decided ? { ...m.block, status: decided } : m.block);
      }
      if (m.type === "tool") msg.tool_calls = [{ toolkit: m.toolkit, name: m.name, status: m.status }];
      if (m.type === "done" && m.citations) msg.citations = m.citations;
      if (m.type === "error") return null;
    }
    return msg;
  }

  async function chat(req, res, scope, meetingId) {
    const user = service.requireUser(req, res);
    if (!user) return;
    const body = req.body ?? {};
    const text = String(body.message ?? "").trim();
    let playbook = null;
    if (body.playbook_id !== undefined) {
      playbook = service.playbooks?.get(String(body.playbook_id)) ?? null;
      if (!playbook) {
        res.json(404, { error: { message: "Playbook not found", code: "playbook_not_found" } });
        return;
      }
      playbook.usageCount += 1;
      playbook.userUseCount += 1;
      playbook.lastUsedAt = new Date().toISOString();
      service.recentPlaybookIds = [playbook.id, ...(service.recentPlaybookIds ?? []).filter((id) => id !== playbook.id)];
    } else if (text === "") {
      res.json(400, { error: { message: "message is required", code: "invalid_body" } });
      return;
    }
    const session = sessionFor(user, body, scope, meetingId);
    const now = new Date().toISOString();
    const metadata = playbook
      ? { playbook: { id: playbook.id, slug: playbook.slug, name: playbook.name, scope: playbook.scope, input: text, meeting: null } }
      : {};
    session.messages.push({ id: randomUUID(), role: "user", content: text, created_at: now, metadata });
    session.updated_at = now;
    const picked = scope === "global" && typeof body.meeting_id === "string" ? service.store.meetings.get(body.meeting_id) : undefined;
    const steps = answerSteps(text, session, playbook, picked);
    const outcome = await streamNdjson(req, res, steps, {
      beforeEnd: () => {
        const stored = storedAnswer(steps);
        if (stored) session.messages.push({ id: randomUUID(), role: "assistant", created_at: new Date().toISOString(), metadata: {}, ...stored });
        session.updated_at = new Date().toISOString();
        service.chat.finished += 1;
      },
    });
    if (outcome.aborted) service.chat.aborted += 1;
  }

  service.route("POST", "/chat/global", (req, res) => chat(req, res, "global", null));

  service.route("POST", "/meetings/:id/chat", (req, res) => {
    const meeting = service.store.meetings.get(req.params.id);
    if (!meeting) {
      if (!service.requireUser(req, res)) return;
      res.json(404, { error: { message: "Meeting not found", code: "meeting_not_found" } });
      return;
    }
    if (meeting.discarded) {
      if (!service.requireUser(req, res)) return;
      res.json(409, { error: { message: "This meeting was discarded", code: "meeting_discarded", meeting_id: meeting.id } });
      return;
    }
    return chat(req, res, "meeting", req.params.id);
  });

  service.route("GET", "/chat/sessions", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const scope = req.query.scope === "meeting" ? "meeting" : "global";
    const sessions = [...service.chat.sessions.values()]
      .filter((s) => s.userId === user.id && s.scope === scope && (scope === "global" || s.meetingId === req.query.meetingId))
      .sort((a, b) => b.updated_at.localeCompare(a.updated_at))
      .map(({ id, title, created_at, updated_at, scope: sc, meetingId }) => ({ id, title, created_at, updated_at, scope: sc, meeting_id: meetingId }));
    res.json(200, { data: { items: sessions } });
  });

  service.route("GET", "/chat/sessions/:id/messages", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const session = service.chat.sessions.get(req.params.id);
    if (!session || session.userId !== user.id) {
      res.json(404, { error: { message: "Chat not found", code: "session_not_found" } });
      return;
    }
    res.json(200, { messages: session.messages });
  });

  service.route("DELETE", "/chat/sessions/:id", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    service.chat.sessions.delete(req.params.id);
    res.empty(204);
  });

  function markProposal(id, status) {
    service.chat.proposals.set(id, status);
    for (const session of service.chat.sessions.values()) {
      for (const m of session.messages) for (const b of m.ui_blocks ?? []) if (b.id === id) b.status = status;
    }
  }

  for (const decision of ["confirm", "reject"]) {
    service.route("POST", `/chat/actions/:id/${decision}`, (req, res) => {
      if (!service.requireUser(req, res)) return;
      const id = req.params.id;
      if (id.startsWith("expired-")) {
        markProposal(id, "expired");
        res.json(409, { error: { message: "This proposal expired", code: "proposal_expired" } });
        return;
      }
      if (!service.chat.proposals.has(id)) {
        res.json(404, { error: { message: "Proposal not found", code: "not_found" } });
        return;
      }
      const status = decision === "confirm" ? "confirmed" : "rejected";
      markProposal(id, status);
      res.json(200, {
        proposal: { status },
        action_result:
          decision === "confirm"
            ? { type: "action_result", id: `result-${id}`, status: "success", title: "Posted to #launch", external_url: "https://example.com/slack/launch", toolkit: "slack" }
            : undefined,
      });
    });
  }

  const taskView = ({ events, ...task }) => task;

  service.route("GET", "/agent/tasks", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const limit = Number(req.query.limit ?? 50) || 50;
    res.json(200, { tasks: [...service.agentTasks.values()].slice(0, limit).map(taskView) });
  });

  service.route("GET", "/agent/tasks/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const task = service.agentTasks.get(req.params.id);
    if (!task) {
      res.json(404, { error: { message: "Task not found", code: "not_found" } });
      return;
    }
    res.json(200, { task: taskView(task), events: task.events });
  });

  service.route("POST", "/agent/tasks/:id/control", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const task = service.agentTasks.get(req.params.id);
    if (!task) {
      res.json(404, { error: { message: "Task not found", code: "not_found" } });
      return;
    }
    const next = { pause: "paused", resume: "running", retry: "queued", cancel: "cancelled" }[req.body?.action];
    if (!next) {
      res.json(400, { error: { message: "Unknown action", code: "invalid_body" } });
      return;
    }
    task.status = next;
    task.updated_at = new Date().toISOString();
    task.events.push({ id: randomUUID(), kind: "control", title: `Task ${next}`, detail: null, created_at: task.updated_at });
    res.json(200, { task: taskView(task) });
  });

  service.route("POST", "/agent/tasks/:id/answer", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const task = service.agentTasks.get(req.params.id);
    const answer = typeof req.body?.answer === "string" ? req.body.answer.trim() : "";
    if (!task || answer === "") {
      res.json(task ? 400 : 404, { error: { message: task ? "answer is required" : "Task not found" } });
      return;
    }
    task.question = null;
    task.status = "succeeded";
    task.result = `Sent the email to ${answer}.`;
    task.plan = task.plan.map((s) => ({ ...s, status: "succeeded" }));
    task.updated_at = new Date().toISOString();
    task.events.push({ id: randomUUID(), kind: "answer", title: "You answered", detail: answer, created_at: task.updated_at });
    res.json(200, { task: taskView(task) });
  });

  service.rawRoute("GET", "/__fake-ask/state", (req, res) => {
    res.json(200, { aborted: service.chat.aborted, finished: service.chat.finished });
  });
}
