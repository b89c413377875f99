// @vitest-environment jsdom
import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { looksLikeAuthFailure, socketConnection, startRealtime, type RealtimeDeps } from "./realtime";

/** Stands in for the socket client: tests drive its events and its "trying by itself" state. */
class FakeSocket {
  active = true;
  connected = false;
  connects = 0;
  handlers = new Map<string, Set<(arg: unknown) => void>>();
  constructor(readonly options: Record<string, unknown>) {}
  on(event: string, fn: (arg: unknown) => void) {
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(fn);
    return this;
  }
  off(event: string, fn: (arg: unknown) => void) {
    this.handlers.get(event)?.delete(fn);
    return this;
  }
  fire(event: string, arg?: unknown) {
    this.handlers.get(event)?.forEach((fn) => fn(arg));
  }
  connect() {
    this.connects += 1;
    this.active = true;
  }
  disconnect() {
    this.active = false;
    this.connected = false;
  }
  // Server-side events as the client reports them.
  up() {
    this.connected = true;
    this.active = true;
    this.fire("connect");
  }
  serverDisconnect() {
    this.connected = false;
    this.active = false;
    this.fire("disconnect", "io server disconnect");
  }
  refused(error: unknown) {
    this.active = false;
    this.fire("connect_error", error);
  }
}

let socket: FakeSocket;
let qc: QueryClient;
let invalidated: string[];
const running: Array<{ stop(): void }> = [];

function start(overrides: Partial<RealtimeDeps> = {}) {
  const deps: RealtimeDeps = {
    url: "https://api.example",
    queryClient: qc,
    getToken: () => "tok",
    refreshSession: vi.fn(async () => true),
    onNotesReady: vi.fn(),
    notify: vi.fn(),
    openTaskRun: vi.fn(),
    isShowingTaskRun: () => false,
    createSocket: ((_url: string, options: Record<string, unknown>) => (socket = new FakeSocket(options))) as never,
    random: () => 0,
    ...overrides,
  };
  const rt = startRealtime(deps)!;
  running.push(rt);
  return { rt, deps };
}

beforeEach(() => {
  vi.useFakeTimers();
  qc = new QueryClient();
  invalidated = [];
  vi.spyOn(qc, "invalidateQueries").mockImplementation(async (filters) => {
    invalidated.push(JSON.stringify(filters?.queryKey));
  });
});
afterEach(() => {
  running.splice(0).forEach((rt) => rt.stop());
  vi.useRealTimers();
});

describe("connection", () => {
  it("opens a WebSocket at /socket.io/ with the current token in the handshake", () => {
    let token = "first";
    start({ getToken: () => token });
    expect(socket.options).toMatchObject({ path: "/socket.io/", transports: ["websocket"] });
    const auth = socket.options.auth as (cb: (d: unknown) => void) => void;
    const seen: unknown[] = [];
    auth((d) => seen.push(d));
    token = "second";
    auth((d) => seen.push(d));
    expect(seen).toEqual([{ token: "first" }, { token: "second" }]);
  });

  it("opens nothing without an address", () => {
    expect(startRealtime({ url: "" } as RealtimeDeps)).toBeNull();
  });

  it("keeps the connected flag between connect and disconnect and after stop", () => {
    const { rt } = start();
    socket.up();
    expect(socketConnection.get()).toBe(true);
    socket.serverDisconnect();
    expect(socketConnection.get()).toBe(false);
    socket.up();
    rt.stop();
    expect(socketConnection.get()).toBe(false);
  });

  it.each([
    ["shortest waits", 0, [500, 1_000, 2_000, 4_000, 8_000, 15_000, 15_000]],
    ["longest waits", 0.999999, [1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]],
  ])("backs off after server disconnects (%s)", async (_name, r, waits) => {
    start({ random: () => r });
    socket.up();
    for (const wait of waits) {
      const before = socket.connects;
      socket.serverDisconnect();
      await vi.advanceTimersByTimeAsync(wait - 2);
      expect(socket.connects).toBe(before);
      await vi.advanceTimersByTimeAsync(2);
      expect(socket.connects).toBe(before + 1);
      socket.up();
    }
  });

  it("returns to a 1 s delay after 10 s of unbroken connection", async () => {
    start({ random: () => 0.999999 });
    socket.up();
    for (let i = 0; i < 3; i++) {
      socket.serverDisconnect();
      await vi.advanceTimersByTimeAsync(30_000);
      socket.up();
    }
    await vi.advanceTimersByTimeAsync(10_000);
    const before = socket.connects;
    socket.serverDisconnect();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(socket.connects).toBe(before + 1);
  });

  it("leaves a lost connection to the client's own reconnection", async () => {
    start();
    socket.up();
    socket.connected = false;
    socket.fire("disconnect", "transport close");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(socket.connects).toBe(0);
  });

  it.each([
    ["jwt expired", { message: "jwt expired" }, 1],
    ["server busy", { message: "server is busy" }, 0],
  ])("refreshes the token before retrying a refused handshake only when it looks like auth (%s)", async (_name, error, refreshes) => {
    const { deps } = start();
    socket.refused(error);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(deps.refreshSession).toHaveBeenCalledTimes(refreshes);
    expect(socket.connects).toBe(1);
  });

  it("still retries when the refresh fails, and never while the client is trying", async () => {
    const { deps } = start({ refreshSession: vi.fn(async () => Promise.reject(new Error("offline"))) });
    socket.active = true;
    socket.fire("connect_error", { message: "unauthorized" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(socket.connects).toBe(0);
    socket.refused({ message: "unauthorized" });
    socket.refused({ message: "unauthorized" }); // one timer at a time
    await vi.advanceTimersByTimeAsync(1_000);
    expect(deps.refreshSession).toHaveBeenCalledTimes(1);
    expect(socket.connects).toBe(1);
  });
});

describe("auth failure classifier", () => {
  it.each([
    [{ message: "jwt expired" }, true],
    [{ message: "Unauthorized" }, true],
    [{ message: "x", data: { message: "invalid token" } }, true],
    [{ message: "x", data: { code: 401 } }, true],
    [{ message: "x", data: { code: "FORBIDDEN" } }, true],
    [{ message: "x", type: "AuthError" }, true],
    [{ message: "status 401 from server" }, true],
    [{ message: "code 4012" }, false],
    [{ message: "server is busy" }, false],
    [{ message: "websocket error", type: "TransportError" }, false],
    [null, false],
  ])("%j -> %s", (error, auth) => {
    expect(looksLikeAuthFailure(error)).toBe(auth);
  });
});

describe("events", () => {
  it("handles job_progress at most once per meeting every 2 s", async () => {
    start();
    socket.up();
    const progress = (meetingId: string) => socket.fire("job_progress", { meetingId, type: "job_progress", jobType: "transcription" });
    const detailReads = (id: string) => invalidated.filter((k) => k === JSON.stringify(["meetings", "detail", id])).length;
    progress("m1");
    await vi.advanceTimersByTimeAsync(700);
    progress("m1");
    progress("m2");
    await vi.advanceTimersByTimeAsync(800);
    progress("m1");
    expect([detailReads("m1"), detailReads("m2")]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(600);
    progress("m1");
    expect(detailReads("m1")).toBe(2);
  });

  it.each([
    ["a summary raises the notes-ready decision", { jobType: "summary", data: {} }, 1, true],
    ["a skipped summary does not", { jobType: "summary", data: { skipped: true } }, 0, true],
    ["a transcription does not", { jobType: "transcription" }, 0, false],
  ])("job_completed: %s", (_name, extra, notes, recapsStale) => {
    const { deps } = start();
    socket.fire("job_completed", { meetingId: "m1", type: "job_completed", ...extra });
    expect(deps.onNotesReady).toHaveBeenCalledTimes(notes);
    expect(invalidated).toContain(JSON.stringify(["meetings", "detail", "m1"]));
    expect(invalidated).toContain(JSON.stringify(["meetings", "action-items", "m1"]));
    expect(invalidated.includes(JSON.stringify(["recaps"]))).toBe(recapsStale);
  });

  it("ignores events without their required id and recaps with a bad date", () => {
    start();
    socket.fire("job_completed", { type: "job_completed" });
    socket.fire("meeting_updated", { reason: "x" });
    socket.fire("task_run_started", { run_id: "r" });
    socket.fire("artifact_updated", { meeting_id: "m" });
    socket.fire("recap_ready", { date: "2026-02-30" });
    expect(invalidated).toEqual([]);
    socket.fire("recap_ready", { date: "2026-02-28" });
    expect(invalidated).toEqual([JSON.stringify(["recaps"])]);
  });

  it("waits for a transcript edit before re-reading the meeting", () => {
    const edits = { isSaving: (id: string) => id === "m1", rereadAfterSave: vi.fn() };
    start({ transcriptEdits: edits });
    socket.fire("meeting_updated", { meetingId: "m1", reason: "auto_filed" });
    expect(invalidated).not.toContain(JSON.stringify(["meetings", "detail", "m1"]));
    expect(invalidated).toContain(JSON.stringify(["meetings", "list"]));
    expect(invalidated).toContain(JSON.stringify(["folders"]));
    expect(edits.rereadAfterSave).toHaveBeenCalledWith("m1");
  });

  it.each([
    ["succeeded with a cached title", "succeeded", "Weekly digest", "“Weekly digest” finished", false],
    ["failed without a cached task", "failed", null, "A task didn’t finish", false],
    ["succeeded while its run is on screen", "succeeded", null, "A task finished", true],
    ["skipped", "skipped", "Weekly digest", null, false],
  ])("task run notice: %s", (_name, status, title, message, showing) => {
    if (title) qc.setQueryData(["scheduled-tasks", "list", "all"], { tasks: [{ id: "t1", title }] });
    const { deps } = start({ isShowingTaskRun: () => showing });
    socket.fire("task_run_completed", { task_id: "t1", run_id: "r1", status });
    const notify = deps.notify as ReturnType<typeof vi.fn>;
    if (message === null) {
      expect(notify).not.toHaveBeenCalled();
      return;
    }
    const [text, options] = notify.mock.calls[0];
    expect([text, options.id, options.view === undefined]).toEqual([message, "task-run-r1", showing]);
  });
});

describe("resynchronisation", () => {
  it("skips the first connect, runs on later ones, at most once per 30 s with visibility", async () => {
    qc.setQueryData(["meetings", "detail", "busy"], { id: "busy", transcribe_status: "in_progress" });
    qc.setQueryData(["meetings", "detail", "done"], { id: "done", summarize_status: "completed", summaries: [{}] });
    start();
    socket.up();
    expect(invalidated).toEqual([]);
    socket.serverDisconnect();
    await vi.advanceTimersByTimeAsync(1_000);
    socket.up();
    expect(invalidated).toContain(JSON.stringify(["meetings", "detail", "busy"]));
    expect(invalidated).not.toContain(JSON.stringify(["meetings", "detail", "done"]));
    const count = invalidated.length;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(invalidated.length).toBe(count);
    await vi.advanceTimersByTimeAsync(30_000);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(invalidated.length).toBeGreaterThan(count);
  });
});
