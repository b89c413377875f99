import { beforeEach, describe, expect, it } from "vitest";
import { absentFeatures } from "../query";
import type { ApiClient } from "./client";
import { ApiError } from "./errors";
import { downloadFileName, scheduledTaskSchema, userSettingsSchema } from "./readers";
import { serviceCalls, type ServiceCalls } from "./service";

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

/** A client that records what is sent and answers from a script (an error is thrown). */
function fakeClient(answer: (path: string) => unknown = () => ({})) {
  const sent: Sent[] = [];
  const client: ApiClient = {
    async request<T>(path: string, init: RequestInit = {}) {
      sent.push({ method: init.method ?? "GET", path, body: init.body === undefined ? undefined : JSON.parse(String(init.body)) });
      const value = answer(path);
      if (value instanceof Error) throw value;
      return value as T;
    },
    async stream(path: string) {
      sent.push({ method: "GET", path, body: undefined });
      const value = answer(path);
      if (value instanceof Error) throw value;
      return value as Response;
    },
  };
  return { api: serviceCalls(client), sent };
}

describe("what the calls send", () => {
  const task = { instructions: "i", schedule: { preset: "daily", hour: 8, minute: 0 } as const, timezone: "UTC", toolkits: [], deliver_email: false, deliver_push: false };
  it.each<[string, (api: ServiceCalls) => Promise<unknown>, Sent]>([
    ["the meeting list, newest first", (a) => a.meetings.list(), { method: "GET", path: "/meetings?sortBy=created_at%3Adesc", body: undefined }],
    [
      "a folder's meetings with a search",
      (a) => a.meetings.list({ q: "a b", folder_id: "f/1", include_subfolders: false, page: 2 }),
      { method: "GET", path: "/meetings?sortBy=created_at%3Adesc&q=a+b&folder_id=f%2F1&page=2&include_subfolders=false", body: undefined },
    ],
    [
      "subfolders only with a folder",
      (a) => a.meetings.list({ include_subfolders: true }),
      { method: "GET", path: "/meetings?sortBy=created_at%3Adesc", body: undefined },
    ],
    [
      "a meeting with an id that needs encoding",
      (a) => a.meetings.detail("a/b?c").catch(() => null),
      { method: "GET", path: "/meetings/a%2Fb%3Fc?include=transcription%2Csummaries%2Ctranscript_text", body: undefined },
    ],
    ["new notes without a choice", (a) => a.meetings.summarize("m"), { method: "POST", path: "/meetings/m/summaries", body: undefined }],
    ["new notes from a template", (a) => a.meetings.summarize("m", { templateId: "t" }), { method: "POST", path: "/meetings/m/summaries", body: { templateId: "t" } }],
    ["a retry of the notes", (a) => a.meetings.retrySummary("m"), { method: "POST", path: "/meetings/m/retry", body: { stage: "summary" } }],
    ["a new share link", (a) => a.meetings.createShare("m"), { method: "POST", path: "/meetings/m/share", body: {} }],
    [
      "missing chunks asked again, at least the first",
      (a) => a.meetings.reRequestUploadUrls("m", []),
      { method: "POST", path: "/meetings/m/re-request-upload-urls", body: { chunk_indices: [0] } },
    ],
    [
      "an imported file with a long name",
      (a) => a.meetings.createUpload({ title: "T", file: { name: "x".repeat(300), content_type: "audio/mp4", size_bytes: 9 } }),
      {
        method: "POST",
        path: "/meetings",
        body: { title: "T", number_of_chunks: 1, source: "upload", file: { name: "x".repeat(255), content_type: "audio/mp4", size_bytes: 9 } },
      },
    ],
    [
      "a folder with a blank description",
      (a) => a.folders.create({ name: "  Team ", description: "   " }).catch(() => null),
      { method: "POST", path: "/folders", body: { name: "Team" } },
    ],
    [
      "a cleared folder description",
      (a) => a.folders.update("f", { description: "  " }).catch(() => null),
      { method: "PATCH", path: "/folders/f", body: { description: null } },
    ],
    ["today's recap without a zone", (a) => a.recaps.today(undefined), { method: "GET", path: "/recaps/today?timezone=UTC", body: undefined }],
    ["global chats", (a) => a.chat.sessions("global", "m"), { method: "GET", path: "/chat/sessions?scope=global", body: undefined }],
    ["a meeting's chats", (a) => a.chat.sessions("meeting", "m"), { method: "GET", path: "/chat/sessions?scope=meeting&meetingId=m", body: undefined }],
    ["playbooks with a blank search", (a) => a.playbooks.list({ q: "  " }), { method: "GET", path: "/playbooks?features=artifacts", body: undefined }],
    [
      "a playbook without empty texts, look-back only for recent meetings",
      (a) => a.playbooks.create({ name: "n", prompt: "p", description: "", contextMode: "auto", lookbackDays: 7 }).catch(() => null),
      { method: "POST", path: "/playbooks", body: { name: "n", prompt: "p", contextMode: "auto" } },
    ],
    [
      "a scheduled task without a title",
      (a) => a.scheduledTasks.create({ title: " ", ...task }).catch(() => null),
      { method: "POST", path: "/scheduled-tasks", body: task },
    ],
    ["a connection from the desktop", (a) => a.integrations.connect("notion", true), { method: "POST", path: "/integrations/notion/connect", body: { platform: "desktop" } }],
    [
      "a key without scopes",
      (a) => a.account.createApiKey(" k ", []).catch(() => null),
      { method: "POST", path: "/users/me/api-keys", body: { name: "k" } },
    ],
    [
      "a name, trimmed and cut to 50",
      (a) => a.account.updateName(` ${"a".repeat(60)} `, "Lovelace"),
      { method: "PUT", path: "/users/me", body: { first_name: "a".repeat(50), last_name: "Lovelace" } },
    ],
    [
      "the meeting as a PDF with its transcript",
      (a) => a.meetings.download("m", "pdf", true, "T").catch(() => null),
      { method: "GET", path: "/meetings/m/download?format=pdf&include_transcript=true", body: undefined },
    ],
  ])("%s", async (_name, call, expected) => {
    const { api, sent } = fakeClient();
    await call(api);
    expect(sent).toEqual([expected]);
  });
});

describe("what the calls read", () => {
  beforeEach(() => {
    for (const f of ["recaps", "artifacts", "data-export"] as const) absentFeatures.forget(f);
  });

  it.each([
    ["a bare list", [{ id: "a" }]],
    ["{results}", { results: [{ id: "a" }] }],
    ["{data: {items}}", { data: { items: [{ id: "a" }, "junk"] } }],
    ["{sessions}", { sessions: [{ id: "a" }, { title: "no id" }] }],
  ])("chat sessions given as %s", async (_name, answer) => {
    const { api } = fakeClient(() => answer);
    expect((await api.chat.sessions("global")).map((s) => s.id)).toEqual(["a"]);
  });

  it("reads chat messages under messages too", async () => {
    const { api, sent } = fakeClient(() => ({ messages: [{ id: "m1", role: "user" }] }));
    expect(await api.chat.messages("s 1")).toEqual([{ id: "m1", role: "user" }]);
    expect(sent[0].path).toBe("/chat/sessions/s%201/messages?ui_features=artifacts");
  });

  it.each([
    [{ scope: "meeting" }, "after_meeting"],
    [{ scope: "global" }, "across_meetings"],
    [{}, "across_meetings"],
    [{ scope: "meeting", category: "with_apps" }, "with_apps"],
    [{ scope: "meeting", category: "with_apps", skill: "slides" }, "create"],
    [{ category: "nonsense", scope: "meeting" }, "after_meeting"],
  ])("a playbook %j is in the category %s", async (fields, category) => {
    const { api } = fakeClient(() => ({ playbook: { id: "p", ...fields } }));
    expect((await api.playbooks.detail("p")).category).toBe(category);
  });

  it("treats a playbook whose kind of file is unknown as not found, and leaves it out of lists", async () => {
    const playbooks = [{ id: "a" }, { id: "b", skill: "hologram" }, { id: "c", skill: "pdf_report" }];
    const { api } = fakeClient((path) => (path.startsWith("/playbooks/b") ? { playbook: playbooks[1] } : { playbooks }));
    const error = await api.playbooks.detail("b").catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect([error.status, error.code, error.message]).toEqual([404, "playbook_not_found", "Playbook not found"]);
    expect((await api.playbooks.list()).map((p) => p.id)).toEqual(["a", "c"]);
  });

  it.each([
    ["503", new ApiError("down", 503), true],
    ["404 without a code", new ApiError("Not Found", 404), true],
    ["404 with a code", new ApiError("x", 404, { error: { code: "not_found" } }), false],
    ["500", new ApiError("x", 500), false],
  ])("recaps answering %s: absent feature remembered = %s", async (_name, failure, absent) => {
    const { api } = fakeClient(() => failure);
    await expect(api.recaps.range("2026-01-01", "2026-01-31")).rejects.toBe(failure);
    expect(absentFeatures.has("recaps")).toBe(absent);
  });

  it("reads no current data export from a 404, and the export member otherwise", async () => {
    let answer: unknown = new ApiError("none", 404, { error: { code: "export_not_found" } });
    const { api } = fakeClient(() => answer);
    expect(await api.account.currentExport()).toBeNull();
    answer = { export: { id: "e1", status: "ready", download_url: "javascript:alert(1)" } };
    expect(await api.account.currentExport()).toMatchObject({ id: "e1", status: "ready", download_url: null });
    answer = { id: "e2", status: "queued" };
    expect(await api.account.currentExport()).toMatchObject({ id: "e2", status: "queued" });
    expect(absentFeatures.has("data-export")).toBe(false);
  });

  it("keeps only http(s) addresses of generated files and gives them a name", async () => {
    const { api } = fakeClient(() => ({ url: "file:///etc/passwd" }));
    expect(await api.artifacts.download("a")).toEqual({ url: null, file_name: "Tev file" });
  });

  it("drops connections to services it does not know", async () => {
    const { api } = fakeClient(() => ({ integrations: [{ toolkit: "slack", status: "connected" }, { toolkit: "myspace" }, { toolkit: "notion", status: "odd" }] }));
    expect((await api.integrations.list()).map((i) => [i.toolkit, i.status])).toEqual([
      ["slack", "connected"],
      ["notion", "disconnected"],
    ]);
  });

  it("names a downloaded meeting from the service, else from its title", async () => {
    const response = new Response("notes", { headers: { "content-disposition": "attachment; filename=\"x.pdf\"; filename*=UTF-8''Caf%C3%A9%20notes.pdf" } });
    const { api } = fakeClient(() => response);
    const file = await api.meetings.download("m", "pdf", false, "T");
    expect(file.name).toBe("Café notes.pdf");
    expect(await file.blob.text()).toBe("notes");
  });
});

describe("record readers", () => {
  it.each([
    [null, "Weekly sync", "md", "Weekly sync.md"],
    [null, "  ", "pdf", "Meeting notes.pdf"],
    ['attachment; filename="Plan.md"', "T", "md", "Plan.md"],
    ["attachment; filename=plain.md", "T", "md", "plain.md"],
    ["attachment; filename*=utf-8''%E2%9C%93.md", "T", "md", "✓.md"],
    ['attachment; filename="../../.bashrc"', "T", "md", ".._.._.bashrc"],
    ['attachment; filename=".."', "T", "md", "T.md"],
    ["attachment; filename*=UTF-8''%E0%A4%A", "T", "md", "%E0%A4%A"],
  ])("file name from %j and title %j", (disposition, title, extension, name) => {
    expect(downloadFileName(disposition, title, extension)).toBe(name);
  });

  it.each([
    [{ preset: "weekly", weekday: 6, hour: 23, minute: 59 }, true],
    [{ preset: "weekly", weekday: 7, hour: 9, minute: 0 }, false],
    [{ preset: "daily", hour: 9, minute: 60 }, false],
    [{ preset: "once", date: "2026-02-30", hour: 9, minute: 0 }, false],
    [{ preset: "every_n_hours", interval_hours: 0, hour: 0, minute: 0 }, false],
    [{ preset: "monthly", day_of_month: 31, hour: 0, minute: 0 }, true],
    [{ preset: "yearly", hour: 0, minute: 0 }, false],
  ])("a task's schedule %j is kept: %s", (schedule, kept) => {
    const task = scheduledTaskSchema.parse({ id: "t", schedule });
    expect(task.schedule !== null).toBe(kept);
    expect([task.timezone, task.status]).toEqual(["UTC", "paused"]);
  });

  it("gives every user setting its default", () => {
    expect(userSettingsSchema.parse({ calendar_matching: "yes", daily_recap_delivery_hour: 24, summary_model: "fast" })).toEqual({
      auto_summarize: false,
      email_summaries: false,
      calendar_matching: true,
      notes_ready_alerts: true,
      sync_over_wifi_only: false,
      summary_model: "fast",
      user_profile: "",
      daily_recap_enabled: true,
      daily_recap_delivery_hour: 20,
    });
  });
});
