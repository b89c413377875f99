// Realistic data for the main page: meetings across several days and folders (with transcripts
// and notes to search), daily recaps, to-dos with actions and agent tasks. Deterministic for a
// given "now" and count.

const FOLDERS = [
  { id: "f-product", name: "Product", parent_id: null, description: "Roadmap, planning and product reviews." },
  { id: "f-design", name: "Design reviews", parent_id: "f-product", description: "Weekly check-ins with the design team." },
  { id: "f-research", name: "User research", parent_id: "f-product", description: null },
  { id: "f-customers", name: "Customers", parent_id: null, description: "Calls with customers and prospects." },
  { id: "f-acme", name: "Acme Corp", parent_id: "f-customers", description: null },
  { id: "f-acme-renewal", name: "Renewal 2027", parent_id: "f-acme", description: null },
  { id: "f-hiring", name: "Hiring", parent_id: null, description: "Interviews and debriefs." },
  { id: "f-one-on-ones", name: "1:1s", parent_id: null, description: null },
];

const TOPICS = [
  { title: "Weekly product sync", folder: "f-product", people: ["Maya Chen", "Jonas Berg"], words: "roadmap launch checklist onboarding metrics" },
  { title: "Design review: onboarding flow", folder: "f-design", people: ["Priya Natarajan", "Leo Martin"], words: "onboarding illustrations contrast wireframes" },
  { title: "Acme Corp quarterly review", folder: "f-acme", people: ["Dana Whitfield", "Maya Chen"], words: "renewal pricing invoices seats" },
  { title: "Acme renewal negotiation", folder: "f-acme-renewal", people: ["Dana Whitfield", "Sam Okafor"], words: "discount contract legal procurement" },
  { title: "Interview: senior backend engineer", folder: "f-hiring", people: ["Chris Alvarez", "Maya Chen"], words: "postgres queues on-call architecture" },
  { title: "1:1 with Jonas", folder: "f-one-on-ones", people: ["Jonas Berg", "Maya Chen"], words: "feedback growth vacation" },
  { title: "Customer call: Northwind", folder: "f-customers", people: ["Elena Rossi", "Sam Okafor"], words: "integration webhooks latency" },
  { title: "User interview: freelance designer", folder: "f-research", people: ["Ana Lima", "Priya Natarajan"], words: "workflow invoices calendar frustration" },
  { title: "Budget planning 2027", folder: null, people: ["Maya Chen", "Robert Hale"], words: "headcount forecast spreadsheet" },
  { title: "Incident retro: sync outage", folder: null, people: ["Chris Alvarez", "Jonas Berg"], words: "postmortem pagerduty rollback dashboards" },
  { title: "Marketing launch plan", folder: "f-product", people: ["Lucy Grant", "Maya Chen"], words: "newsletter webinar pricing page" },
  { title: "", folder: null, people: ["Maya Chen"], words: "voice memo grocery ideas" },
];

const HOURS = [9, 10, 11, 13, 14, 15, 16, 17];

function pad(n) {
  return String(n).padStart(2, "0");
}

export function localDate(d) {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function uuid(n) {
  const hex = n.toString(16).padStart(12, "0");
  return `5eed0000-0000-4000-8000-${hex}`;
}

function transcriptOf(topic, i) {
  const [a, b = "Guest"] = topic.people;
  const words = topic.words.split(" ");
  return [
    `[00:00] ${a}: Thanks for joining. Let's start with ${words[0]}.`,
    `[00:42] ${b}: Sure. The main thing this week is ${words[1] ?? words[0]} and how it affects ${words[2] ?? "the plan"}.`,
    `[02:10] ${a}: Agreed. Can you send a summary of ${words[3] ?? "this"} by Friday?`,
    `[03:05] ${b}: Yes, I'll also look at ${words[4] ?? words[0]} before the next call (item ${i}).`,
  ].join("\n");
}

function summaryOf(topic) {
  return `## Overview\nDiscussed ${topic.words.split(" ").slice(0, 3).join(", ")}.\n\n## Next steps\n- Follow up on ${topic.words.split(" ")[0]}\n- Share notes with the team`;
}

/** Meetings newest first: about three a day, with a few in other states. */
export function sampleMeetings(now, count, folderName) {
  const meetings = [];
  for (let i = 0; i < count; i++) {
    const topic = TOPICS[i % TOPICS.length];
    const dayBack = Math.floor(i / 3) + (i >= 3 ? 1 : 0) * Math.floor(i / 9);
    const hour = HOURS[(i * 5) % HOURS.length];
    const created = new Date(now.getFullYear(), now.getMonth(), now.getDate() - dayBack, hour, (i * 13) % 60);
    if (created > now) created.setHours(Math.max(0, now.getHours() - 1 - (i % 3)), (i * 7) % 60);
    const length = [1860, 2700, 945, 3725, 55, 1200, 3600][i % 7];
    const m = {
      id: uuid(i + 1),
      title: topic.title,
      created_at: created.toISOString(),
      recorded_at: created.toISOString(),
      meeting_length: length,
      source: i % 11 === 10 ? "upload" : "desktop",
      upload_status: "completed",
      transcribe_status: "completed",
      summarize_status: "completed",
      status: "completed",
      transcript_outcome: "transcribed",
      discarded: false,
      user_kept: false,
      folder_id: topic.folder,
      folder: topic.folder ? { id: topic.folder, name: folderName(topic.folder) } : null,
      folder_assigned_by: topic.folder ? (i % 4 === 0 ? "auto" : "user") : null,
      auto_filed_confidence: topic.folder && i % 4 === 0 ? 0.86 : null,
      // The service keeps the plain transcript inside the transcription, as the detail answers it.
      transcription: { transcript_text: transcriptOf(topic, i), transcription_duration: length },
      summary_markdown: summaryOf(topic),
      speakers: topic.people,
      summaries: [{ id: `s-${i + 1}`, is_primary: true, summary: summaryOf(topic) }],
      user_notes: "",
      attachments_count: 0,
    };
    if (i === 0) Object.assign(m, { status: "in_progress", summarize_status: "in_progress", processing_started_at: new Date(now - 60_000).toISOString() });
    if (i === 4) Object.assign(m, { status: "failed", summarize_status: "failed" });
    if (i === 7) Object.assign(m, { transcript_outcome: "no_speech", summarize_status: "completed", meeting_length: 40 });
    if (i === 13) Object.assign(m, { discarded: true, discard_reason: "Too short to transcribe" });
    meetings.push(m);
  }
  return meetings;
}

/** One recap per day that has meetings (except the oldest), from the given meetings. */
export function sampleRecaps(meetings) {
  const byDay = new Map();
  for (const m of meetings) {
    const day = localDate(new Date(m.created_at));
    byDay.set(day, [...(byDay.get(day) ?? []), m]);
  }
  const days = [...byDay.keys()].sort().reverse();
  const recaps = [];
  days.slice(0, Math.min(days.length - 1, 20)).forEach((day, n) => {
    const ms = byDay.get(day).slice().reverse();
    const minutes = Math.round(ms.reduce((t, m) => t + (m.meeting_length ?? 0), 0) / 60);
    const first = ms[0];
    recaps.push({
      id: `recap-${day}`,
      date: day,
      timezone: "UTC",
      headline: n === 2 ? null : `${ms.length} conversations: ${ms.map((m) => m.title || "a voice memo").slice(0, 2).join(" and ")}`,
      overview: `A day of ${ms.length} conversations, starting with ${first.title || "a voice memo"}.`,
      emoji: ["📋", "🤝", "🚀", "💡", "🧭"][n % 5],
      highlights: ms.slice(0, 2).map((m) => ({ topic: m.title || "Voice memo", emoji: "⭐", summary: `Agreed next steps for ${m.title || "the memo"}.`, meeting_ids: [m.id] })),
      decisions: [{ text: `Go ahead with the ${first.title || "plan"} as discussed`, meeting_id: first.id }],
      open_questions: [{ text: "Who owns the follow-up?", meeting_id: null }],
      action_items: [
        { id: `ra-${day}-1`, description: "Send the summary to the team", status: "done", due_on: day, meeting_id: first.id },
        { id: `ra-${day}-2`, description: "Book the next review", status: "open", due_on: null, meeting_id: null },
      ],
      stats: { meetings: ms.length, minutes, action_items_open: 1, action_items_done: 1 },
      meeting_ids: ms.map((m) => m.id),
      generated_at: new Date(new Date(`${day}T21:00:00`).getTime()).toISOString(),
    });
  });
  return recaps;
}

export function sampleActionItems(now, meetings) {
  const at = (days) => localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
  const m = (i) => meetings[i % Math.max(1, meetings.length)]?.id ?? null;
  const created = (h) => new Date(now.getTime() - h * 3_600_000).toISOString();
  const items = [
    { description: "Email Dana the revised renewal proposal", assignee: "Maya Chen", dueDate: at(-2), intent: "draft_email", label: "Draft email", meeting: 2, h: 50 },
    { description: "Schedule the onboarding design review", assignee: "Priya Natarajan", dueDate: at(0), intent: "create_event", label: "Add to calendar", meeting: 1, h: 3 },
    { description: "Post the launch checklist in the team channel", assignee: "Jonas Berg", dueDate: at(1), intent: "send_message", label: "Send message", meeting: 0, h: 5 },
    { description: "Create a ticket for the sync outage rollback", assignee: "Chris Alvarez", dueDate: at(3), intent: "create_task", label: "Create ticket", meeting: 9, h: 30 },
    { description: "Write up the interview feedback", assignee: "Maya Chen", dueDate: at(5), intent: "save_note", label: "Write doc", meeting: 4, h: 26 },
    { description: "Research webhook latency benchmarks", assignee: null, dueDate: at(12), intent: "research", label: "Research", meeting: 6, h: 72 },
    { description: "Break down the budget forecast into quarters", assignee: "Robert Hale", dueDate: null, intent: "break_down", label: "Make a plan", meeting: 8, h: 100 },
    { description: "Buy a birthday card for Lucy", assignee: null, dueDate: "2026-02-30", intent: null, label: null, meeting: null, h: 8 },
  ];
  return items.map((it, i) => ({
    id: `todo-${i + 1}`,
    meetingId: it.meeting === null ? null : m(it.meeting),
    description: it.description,
    assignee: it.assignee,
    dueDate: it.dueDate,
    status: "open",
    completedAt: null,
    source: "extracted",
    position: i,
    createdAt: created(it.h),
    actions: it.intent
      ? [
          { intent: it.intent, label: it.label, kind: "proposes", prompt: `${it.label}: ${it.description}` },
          { intent: "research", label: "Find context", kind: "proposes", prompt: `Find what was said about: ${it.description}` },
        ]
      : [],
  }));
}

export function sampleAgentTasks(now) {
  const t = (min) => new Date(now.getTime() - min * 60_000).toISOString();
  return [
    { id: "agent-1", title: "Drafting the renewal email to Dana", status: "running", plan: [{ title: "Read the meeting", status: "succeeded" }, { title: "Draft the email", status: "running" }], error: null, question: null, created_at: t(4), updated_at: t(1), action_item_id: "todo-1" },
    { id: "agent-2", title: "Collect webhook latency numbers", status: "waiting_input", plan: [{ title: "Search sources", status: "waiting" }], error: null, question: "Which region should I compare?", created_at: t(40), updated_at: t(30), action_item_id: null },
    { id: "agent-3", title: "Summarise this week's customer calls", status: "succeeded", plan: [{ title: "Read the calls", status: "succeeded" }], error: null, question: null, created_at: t(600), updated_at: t(560), action_item_id: null },
    { id: "agent-4", title: "Approve sending the launch checklist", status: "waiting_approval", plan: [], error: null, question: null, created_at: t(90), updated_at: t(80), action_item_id: null },
  ];
}

export const SAMPLE_FOLDERS = FOLDERS;
